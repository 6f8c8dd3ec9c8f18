#pragma once
// The display tool's clipboard on Wayland, for compositors with wlr data control. Include it only
// where the program is wired together.

#include <memory>

#include "clipboard_platform.h"

namespace orvelle::display_tool {

// None when $WAYLAND_DISPLAY names no compositor with data control: the tool then uses X11.
std::unique_ptr<ClipboardPlatform> MakeWaylandClipboard();

}  // namespace orvelle::display_tool
