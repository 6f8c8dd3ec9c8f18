#pragma once
// Opening and closing an Xlib display that outlives its connection. X11 headers: include only from
// the programs' x11/ folders.

#include <X11/Xlib.h>

#include <string>

namespace orvelle::x11 {

// Opens the display `name` (empty: $DISPLAY), or gives null. Should the connection break later,
// Xlib neither prints nor exits, as its default handlers do: it marks the display dead and every
// later request on it fails, so the request in hand can still answer its caller.
Display* OpenDisplay(const std::string& name = {});

// Closes a display from OpenDisplay(). One whose connection broke is left as it is: closing it runs
// the extension libraries' close hooks, and one of them frees again what it freed when its own
// query failed on the broken connection. The process ends soon after, which releases it all.
void CloseDisplay(Display* display);

}  // namespace orvelle::x11
