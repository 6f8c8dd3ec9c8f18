#pragma once
// What tests read of and ask of windows on a private X server, through the window manager's
// properties and messages.

#include <X11/Xlib.h>

#include <vector>

namespace orvelle::testing {

// A format-32 list property (windows, atoms, cardinals) of `window`, as C longs (how Xlib hands
// them out); empty when it is missing or of another type.
std::vector<unsigned long> ReadListProperty(Display* display, Window window, const char* property,
                                            Atom type);

// Asks the window manager to shade the client window (roll it up to its title bar) and waits until
// its _NET_WM_STATE says so; false when that does not happen in time.
bool ShadeAndWait(Display* display, Window window);

}  // namespace orvelle::testing
