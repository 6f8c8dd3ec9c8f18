#pragma once
// Named keys, shortcuts and the application switcher as key chords of the Linux desktops.

#include <optional>
#include <string>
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

// How a window takes the editing shortcuts. In a terminal Control with a letter belongs to the
// program running there (Control+C interrupts it, Control+Z suspends it), so terminals take their
// own editing chords, Control+Shift with the letter, and have nothing to cut, undo or redo.
enum class EditingKeys {
  kApplication,  // Control with the letter (Control+Shift+Z for redo)
  kTerminal,     // Control+Shift+C, V and A for copy, paste and select all; nothing else
  kNone,         // a terminal without such chords (xterm, rxvt): every one reaches the program
};

// The editing keys of a window by its application's name (on X11 the WM_CLASS class): the
// terminals whose defaults are known; every other window takes the application chords.
EditingKeys EditingKeysOf(const std::optional<std::string>& applicationName);

// The chord of a shortcut action (copy, cut, paste, selectAll, undo, redo and the screenshot
// actions) for a window that takes `keys`; nothing when the action is not a shortcut, or not one
// that such a window can take.
std::optional<Chord> ShortcutChord(std::string_view action, bool toClipboard, EditingKeys keys);

bool IsScreenshotAction(std::string_view action);
// copy, cut, paste, selectAll, undo and redo.
bool IsEditingShortcut(std::string_view action);

// One step of the application switcher, backwards with `backwards`.
Chord SwitcherChord(bool backwards);

}  // namespace orvelle::window_helper
