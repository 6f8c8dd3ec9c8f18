#pragma once

namespace orvelle::connection_app {

// A rectangle in points, with the origin at the bottom left of its container, as the app's
// layouts are given.
struct Frame {
  int x, y, width, height;
  bool operator==(const Frame&) const = default;
};

}  // namespace orvelle::connection_app
