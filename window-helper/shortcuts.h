#pragma once
// Named keys, shortcuts and the application switcher as key chords of the Linux desktops.

#include <optional>
#include <string_view>
#include <variant>

#include "desktop.h"

namespace orvelle::window_helper {

// A key and the modifiers held around it. A char is a letter to be found on the current layout.
struct Chord {
  std::variant<NamedKey, char> key;
  Modifiers modifiers;
};

// The "key" names; nothing for a name not in the table (matched exactly).
std::optional<NamedKey> KeyNamed(std::string_view name);

// The chord of a shortcut action (copy, cut, paste, selectAll, undo, redo and the screenshot
// actions); nothing when the action is not a shortcut.
std::optional<Chord> ShortcutChord(std::string_view action, bool toClipboard);

bool IsScreenshotAction(std::string_view action);

// One step of the application switcher, backwards with `backwards`.
Chord SwitcherChord(bool backwards);

}  // namespace orvelle::window_helper
