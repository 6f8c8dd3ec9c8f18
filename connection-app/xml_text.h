#pragma once
// XML reading for the app's own small documents. Qt's stream reader never fetches a DTD or an
// external entity: an undeclared or external entity contributes no text.

#include <functional>
#include <optional>

#include <QString>
#include <QXmlStreamReader>

namespace orvelle::connection_app {

// Reads the whole file and calls visit for every start element, with the reader positioned on it
// and depth 1 for the root element. visit may consume the element (for example with
// readElementText). Returns false when the file is missing, unreadable, not well-formed or not a
// small regular file (see orvelle::ReadBoundedFile).
bool VisitXmlFile(const QString& path,
                  const std::function<void(QXmlStreamReader& reader, int depth)>& visit);

}  // namespace orvelle::connection_app
