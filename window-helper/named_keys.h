#pragma once
// The keysym of each key the helper presses by name. X11 and XKB number keysyms alike, so both
// backends take these: X11 finds the keycode through its keyboard mapping, Wayland in the XKB
// keymap it uploads.

#include <cstdint>

#include "desktop.h"

namespace orvelle::window_helper {

// 0 (no symbol) for a value outside the enumeration.
std::uint32_t NamedKeysym(NamedKey key);

}  // namespace orvelle::window_helper
