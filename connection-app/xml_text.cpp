#include "xml_text.h"

#include <bounded_file.h>

namespace {

// config.xml and Info.plist hold a few short entries.
constexpr std::size_t kXmlFileLimit = 1 << 20;

}  // namespace

namespace orvelle::connection_app {

bool VisitXmlFile(const QString& path,
                  const std::function<void(QXmlStreamReader& reader, int depth)>& visit) {
  std::optional<std::string> content = orvelle::ReadBoundedFile(path.toStdString(), kXmlFileLimit);
  if (!content) return false;
  QXmlStreamReader reader(QByteArray::fromRawData(content->data(), content->size()));
  int depth = 0;
  while (!reader.atEnd()) {
    switch (reader.readNext()) {
      case QXmlStreamReader::StartElement:
        ++depth;
        visit(reader, depth);
        // A visitor that read the element through leaves the reader on its end element.
        if (reader.isEndElement()) --depth;
        break;
      case QXmlStreamReader::EndElement:
        --depth;
        break;
      default:
        break;
    }
  }
  return !reader.hasError();
}

}  // namespace orvelle::connection_app
