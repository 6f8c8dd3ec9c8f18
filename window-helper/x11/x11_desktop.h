#pragma once
// The X11 implementation of the desktop. Include it only where the program is wired together: it
// is neutral itself, but names the library that brings X11 in.

#include <memory>
#include <string>

#include "desktop.h"

namespace orvelle::window_helper {

// Connects to the X display `displayName` (empty: $DISPLAY). Never fails: without a usable display
// (none, or a connection that broke later) both permissions answer yes, since nothing refused
// them, the snapshot and capture fail with a text that says so, and every other operation fails
// cleanly.
std::unique_ptr<Desktop> MakeX11Desktop(const std::string& displayName = {});

}  // namespace orvelle::window_helper
