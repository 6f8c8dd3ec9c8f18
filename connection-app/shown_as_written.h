#pragma once
// Texts shown as written, whether they are the app's own or the worker's. Qt reads a single "&"
// in a button or menu title as a shortcut marker, and a menu item's text after a tab as its
// shortcut, drawn in a column of its own; doubling the "&" and showing a tab as the space it
// stands for keeps the whole title in place.

#include <QString>

namespace orvelle::connection_app {

inline QString ShownAsWritten(QString title) { return title.replace('&', "&&").replace('\t', ' '); }

}  // namespace orvelle::connection_app

// Qt's own tray shows its tooltip in a label that reads the text as markup when it looks like some
// (a tag, or "&lt;", on the first line). A word joiner, invisible and of no width, after each '<'
// and '&' keeps any text from looking like markup, so it shows as written on every tray.
inline QString ToolTipAsWritten(QString text) {
  const QChar joiner(0x2060);
  return text.replace('<', QString('<') + joiner).replace('&', QString('&') + joiner);
}
