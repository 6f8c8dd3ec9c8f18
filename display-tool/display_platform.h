#pragma once
// What the display tool needs of the system's displays and windows. Implemented for X11 in x11/
// and by a fake in the tests. No X11 types here: the logic is built without X11 on its include
// path.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "geometry.h"

namespace orvelle::display_tool {

struct DisplayModeSize {
  std::size_t width = 0;
  std::size_t height = 0;
};

struct DisplayMode {
  std::uint32_t id = 0;  // the system's identifier of the mode, stable while the system runs
  std::size_t width = 0;
  std::size_t height = 0;
  bool usableForDesktop = false;
};

struct OnScreenWindow {
  std::uint32_t number = 0;
  Rect bounds;
};

class DisplayPlatform {
 public:
  virtual ~DisplayPlatform() = default;

  // The active displays' numbers in the system's order, or nothing when the system cannot list
  // them (no display server, no display extension).
  virtual std::optional<std::vector<std::uint32_t>> activeDisplays() = 0;

  // The size of the display's current mode; nothing when it has none or it cannot be read.
  virtual std::optional<DisplayModeSize> currentMode(std::uint32_t display) = 0;

  // Every mode of the display in the system's order, duplicates and unusable ones included.
  virtual std::vector<DisplayMode> allModes(std::uint32_t display) = 0;

  // Switches the display to one of its modes, adjusting whatever else the switch needs. 0 on
  // success, else the system's non-zero error code; a failed switch leaves the former mode.
  virtual int setMode(std::uint32_t display, std::uint32_t mode) = 0;

  // The display's bounds in the global display space, or nothing when there is no such display.
  virtual std::optional<Rect> displayBounds(std::uint32_t display) = 0;

  // The windows that are on screen, front to back.
  virtual std::vector<OnScreenWindow> onScreenWindows() = 0;
};

}  // namespace orvelle::display_tool
