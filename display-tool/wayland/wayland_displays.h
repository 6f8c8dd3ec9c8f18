#pragma once
// The display tool's displays on Wayland: the compositor's outputs, with modes and the switch
// through the wlr output manager (sway's IPC where that refuses). Include it only where the
// program is wired together.

#include <memory>

#include "display_platform.h"

namespace orvelle::display_tool {

// Connects to $WAYLAND_DISPLAY on first use; without a compositor there, it lists no displays.
std::unique_ptr<DisplayPlatform> MakeWaylandDisplays();

}  // namespace orvelle::display_tool
