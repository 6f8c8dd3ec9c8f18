#pragma once
// The client windows on screen, from the window manager's EWMH stacking list. Include only from
// x11/ sources.

#include <vector>

#include <X11/Xlib.h>

#include "display_platform.h"

namespace orvelle::display_tool {

// Viewable client windows front to back, numbered by their client window id, with bounds in root
// coordinates. Empty without a window manager that keeps the list. Windows that vanish while
// they are read are left out.
std::vector<OnScreenWindow> ClientWindowsOnScreen(Display* display, Window root);

}  // namespace orvelle::display_tool
