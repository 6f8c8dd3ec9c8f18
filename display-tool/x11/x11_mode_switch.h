#pragma once
// Switching one RandR output to one of its modes, with the screen resized to fit. Include only
// from x11/ sources.

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace orvelle::display_tool {

// 0 on success; else the RandR status of the refused configuration or the X error code. On
// failure the output's former configuration and the screen size are put back.
int SwitchOutputMode(Display* display, Window root, RROutput output, RRMode mode);

}  // namespace orvelle::display_tool
