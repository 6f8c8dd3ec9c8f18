// Pointer input: XTEST motion and buttons (1 left, 3 right) and the wheel (4 up, 5 down, one
// line per click).

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "x11_desktop_impl.h"
#include "x11_xtest.h"

namespace orvelle::window_helper::x11 {
namespace {

constexpr std::uint8_t kLeftButton = 1;
constexpr std::uint8_t kRightButton = 3;
constexpr std::uint8_t kWheelUp = 4;
constexpr std::uint8_t kWheelDown = 5;

// The pixel that holds a point (a point on a pixel's left or top edge belongs to it), within the
// range that X coordinates can carry.
int Pixel(double coordinate) {
  constexpr double kLow = std::numeric_limits<std::int16_t>::min();
  constexpr double kHigh = std::numeric_limits<std::int16_t>::max();
  if (!std::isfinite(coordinate)) return 0;
  return static_cast<int>(std::clamp(std::floor(coordinate), kLow, kHigh));
}

}  // namespace

void X11Desktop::postMouse(MouseEvent event, Point at) {
  std::lock_guard lock(mutex_);
  if (!connected() || !extensions_.xtest) return;
  // X presses a button where the pointer is, so every event first moves the pointer to its point
  // (a move to where the pointer already is produces no event).
  FakeMotion(connection_, root_, Pixel(at.x), Pixel(at.y));
  switch (event) {
    case MouseEvent::kLeftDown:
      FakeButton(connection_, kLeftButton, true);
      break;
    case MouseEvent::kLeftUp:
      FakeButton(connection_, kLeftButton, false);
      break;
    case MouseEvent::kRightDown:
      FakeButton(connection_, kRightButton, true);
      break;
    case MouseEvent::kRightUp:
      FakeButton(connection_, kRightButton, false);
      break;
    case MouseEvent::kMoved:
    case MouseEvent::kLeftDragged:  // the held button makes the motion a drag
      break;
  }
  SyncWithServer(connection_);
}

void X11Desktop::postScroll(Point at, int lines) {
  std::lock_guard lock(mutex_);
  if (!connected() || !extensions_.xtest) return;
  FakeMotion(connection_, root_, Pixel(at.x), Pixel(at.y));
  const std::uint8_t wheel = lines > 0 ? kWheelUp : kWheelDown;
  for (long i = 0; i < std::labs(long{lines}); ++i) {
    FakeButton(connection_, wheel, true);
    FakeButton(connection_, wheel, false);
  }
  SyncWithServer(connection_);
}

}  // namespace orvelle::window_helper::x11
