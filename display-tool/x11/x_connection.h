#pragma once
// The tool's connection to $DISPLAY. Include only from x11/ sources.

#include <X11/Xlib.h>

namespace orvelle::display_tool {

// Opens $DISPLAY, or gives null. Should the connection break later, Xlib neither prints nor exits:
// it marks the display dead and every later request on it fails, so the request in hand can still
// answer its caller.
Display* OpenToolDisplay();

}  // namespace orvelle::display_tool
