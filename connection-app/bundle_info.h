#pragma once
// The app bundle's information property list (Contents/Info.plist, XML form).

#include <QMap>
#include <QString>

namespace orvelle::connection_app {

// The string values of the top-level dictionary, by key. Values of other types are left out; a
// missing or malformed file gives an empty map.
QMap<QString, QString> ReadInfoPlistStrings(const QString& bundlePath);

}  // namespace orvelle::connection_app
