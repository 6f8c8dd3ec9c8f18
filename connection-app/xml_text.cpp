#include "xml_text.h"

#include <QFile>

bool VisitXmlFile(const QString& path,
                  const std::function<void(QXmlStreamReader& reader, int depth)>& visit) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  QXmlStreamReader reader(&file);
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
