#pragma once
// Points, sizes and rectangles on the desktop, in points, as every program and platform layer
// passes them: origin at the top left, y growing downwards.

namespace orvelle {

struct Point {
  double x = 0;
  double y = 0;
};

struct Size {
  double width = 0;
  double height = 0;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

}  // namespace orvelle
