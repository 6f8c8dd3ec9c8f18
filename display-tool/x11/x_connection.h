#pragma once
// The tool's connection to $DISPLAY. Include only from x11/ sources.

#include <X11/Xlib.h>

namespace orvelle::display_tool {

// Opens $DISPLAY, or gives null. Should the connection break later, Xlib neither prints nor exits:
// it marks the display dead and every later request on it fails, so the request in hand can still
// answer its caller.
Display* OpenToolDisplay();

// Closes a display from OpenToolDisplay(). One whose connection broke is left as it is: closing it
// runs the extension libraries' close hooks, and one of them frees again what it freed when its
// own query failed on the broken connection. The tool ends right after, which releases it all.
void CloseToolDisplay(Display* display);

}  // namespace orvelle::display_tool
