#pragma once
// Background colours of the sharing panel while someone views or controls this computer.

#include <QColor>

namespace orvelle::connection_app {

inline QColor ControlledColour() { return QColor(255, 59, 48); }  // system red
inline QColor ViewedColour() { return QColor(255, 149, 0); }      // system orange

}  // namespace orvelle::connection_app
