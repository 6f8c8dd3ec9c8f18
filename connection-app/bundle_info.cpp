/*
 * Collects the plist's string pairs in one pass: a key is held until the next element at its
 * depth, which completes the pair or drops the key.
 */
#include "bundle_info.h"

#include "xml_text.h"

namespace orvelle::connection_app {

QMap<QString, QString> ReadInfoPlistStrings(const QString& bundlePath) {
  QMap<QString, QString> strings;
  QString key;
  bool haveKey = false;
  // <plist><dict><key>K</key><string>V</string>…</dict></plist>: the top-level pairs are at
  // depth 3; nested dictionaries and arrays are skipped whole.
  bool ok =
      VisitXmlFile(bundlePath + "/Contents/Info.plist", [&](QXmlStreamReader& reader, int depth) {
        if (depth != 3) return;
        if (reader.qualifiedName() == u"key") {
          key = reader.readElementText(QXmlStreamReader::IncludeChildElements);
          haveKey = true;
          return;
        }
        if (haveKey && reader.qualifiedName() == u"string")
          strings.insert(key, reader.readElementText(QXmlStreamReader::IncludeChildElements));
        else
          reader.skipCurrentElement();
        // A key serves one value: after key A, the strings x and y store only A = x, and y is
        // skipped.
        haveKey = false;
      });
  if (!ok) return {};
  return strings;
}

}  // namespace orvelle::connection_app
