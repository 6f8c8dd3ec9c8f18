#pragma once
// The Wayland implementation of the desktop, for compositors built on wlroots. Include it only
// where the program is wired together: it is neutral itself, but names the library that brings
// Wayland in.

#include <memory>

#include "desktop.h"

namespace orvelle::window_helper {

// Connects to the compositor that $WAYLAND_DISPLAY names. None when the variable is unset or
// empty, no compositor answers, or it lacks a protocol the helper needs (screen copy, the
// toplevel list, virtual pointer and keyboard): the program then uses another desktop.
std::unique_ptr<Desktop> MakeWaylandDesktop();

}  // namespace orvelle::window_helper
