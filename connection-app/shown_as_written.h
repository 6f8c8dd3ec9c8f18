#pragma once
// Qt reads a single "&" in a button or menu title as a shortcut marker; doubling it makes the
// title show as written, whether the text is the app's own or the worker's.

#include <QString>

namespace orvelle::connection_app {

inline QString ShownAsWritten(QString title) { return title.replace('&', "&&"); }

}  // namespace orvelle::connection_app
