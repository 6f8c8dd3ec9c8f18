#pragma once
// Placing widgets by the app's layouts (frames with the origin at the bottom left of the
// container, converted to Qt's top-left origin), fonts relative to the layout's 13 points, and
// the wrapping labels that show the worker's and the system's texts.

#include <QLabel>
#include <QWidget>

#include "frame.h"

namespace orvelle::connection_app {

template <typename Widget>
Widget* Place(Widget* widget, Frame frame, int containerHeight) {
  widget->setGeometry(frame.x, containerHeight - frame.y - frame.height, frame.width, frame.height);
  return widget;
}

// The layout's sizes are relative to a system font of 13 points; the desktop's own font size
// takes that place here.
void SetFont(QWidget* widget, int layoutPoints, bool bold = false);

// Plain text (never markup), wrapped, from the top left.
QLabel* WrappingLabel(const QString& text, QWidget* parent);

}  // namespace orvelle::connection_app
