#pragma once
// The display tool's displays and windows on X11: active RandR monitors named by their name atom,
// the modes of each monitor's first output, and the EWMH client windows.

#include <memory>

#include "display_platform.h"

namespace orvelle::display_tool {

// Opens $DISPLAY on first use. Without a reachable display, or one without RandR 1.5, the display
// list is an error and every other answer is empty.
std::unique_ptr<DisplayPlatform> MakeX11Displays();

}  // namespace orvelle::display_tool
