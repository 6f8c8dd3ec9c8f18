#include "shortcuts.h"

#include <array>
#include <utility>

namespace orvelle::window_helper {
namespace {

constexpr Modifiers kControl{.control = true};
constexpr Modifiers kControlShift{.shift = true, .control = true};

constexpr std::array<std::pair<std::string_view, NamedKey>, 13> kKeys = {{
    {"Enter", NamedKey::kReturn},
    {"Tab", NamedKey::kTab},
    {"Backspace", NamedKey::kBackspace},
    {"Delete", NamedKey::kForwardDelete},
    {"Escape", NamedKey::kEscape},
    {"PageUp", NamedKey::kPageUp},
    {"PageDown", NamedKey::kPageDown},
    {"ArrowLeft", NamedKey::kLeftArrow},
    {"ArrowRight", NamedKey::kRightArrow},
    {"ArrowDown", NamedKey::kDownArrow},
    {"ArrowUp", NamedKey::kUpArrow},
    {"Home", NamedKey::kHome},
    {"End", NamedKey::kEnd},
}};

// Editing shortcuts use Control where the system's own desktop uses Command.
constexpr std::array<std::pair<std::string_view, Chord>, 6> kLetterShortcuts = {{
    {"copy", {'c', kControl}},
    {"cut", {'x', kControl}},
    {"paste", {'v', kControl}},
    {"selectAll", {'a', kControl}},
    {"undo", {'z', kControl}},
    {"redo", {'z', kControlShift}},
}};

// Print Screen as GNOME (42 and later) and KDE Plasma bind it: Print opens the interactive
// screenshot tool, Shift+Print takes the whole screen; a region is Super+Shift+Print (Plasma).
// Control marks the clipboard variant, as it did in the classic GNOME bindings.
Chord ScreenshotChord(std::string_view action, bool toClipboard) {
  if (action == "screenshotTools") return {NamedKey::kPrint, {}};
  Modifiers modifiers{.shift = true, .super = action == "screenshotRegion"};
  modifiers.control = toClipboard;
  return {NamedKey::kPrint, modifiers};
}

}  // namespace

std::optional<NamedKey> KeyNamed(std::string_view name) {
  for (const auto& [keyName, key] : kKeys)
    if (keyName == name) return key;
  return std::nullopt;
}

bool IsScreenshotAction(std::string_view action) {
  return action == "screenshotScreen" || action == "screenshotRegion" ||
         action == "screenshotTools";
}

std::optional<Chord> ShortcutChord(std::string_view action, bool toClipboard) {
  for (const auto& [name, chord] : kLetterShortcuts)
    if (name == action) return chord;
  if (IsScreenshotAction(action)) return ScreenshotChord(action, toClipboard);
  return std::nullopt;
}

Chord SwitcherChord(bool backwards) {
  return {NamedKey::kTab, Modifiers{.shift = backwards, .alt = true}};
}

}  // namespace orvelle::window_helper
