#include "shortcuts.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <span>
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

// Terminals that copy and paste with Control+Shift and the letter by default (and select all so,
// where they can), by their WM_CLASS class, in lower case.
constexpr std::string_view kTerminals[] = {
    "alacritty",
    "cool-retro-term",
    "deepin-terminal",
    "foot",
    "gnome-terminal",
    "gnome-terminal-server",
    "guake",
    "io.elementary.terminal",
    "kgx",
    "kitty",
    "konsole",
    "lxterminal",
    "mate-terminal",
    "org.gnome.console",
    "org.wezfurlong.wezterm",
    "qterminal",
    "roxterm",
    "sakura",
    "st-256color",
    "terminator",
    "terminology",
    "tilda",
    "tilix",
    "xfce4-terminal",
    "yakuake",
};
// Terminals that bind no editing chord: Control+Shift+C reaches the program as Control+C.
constexpr std::string_view kTerminalsWithoutEditingKeys[] = {"xterm", "uxterm", "urxvt",
                                                             "rxvt",  "aterm",  "eterm"};

constexpr std::array<std::pair<std::string_view, Chord>, 3> kTerminalShortcuts = {{
    {"copy", {'c', kControlShift}},
    {"paste", {'v', kControlShift}},
    {"selectAll", {'a', kControlShift}},
}};

bool Among(std::string_view name, std::span<const std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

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

bool IsEditingShortcut(std::string_view action) {
  for (const auto& [name, chord] : kLetterShortcuts)
    if (name == action) return true;
  return false;
}

bool IsScreenshotAction(std::string_view action) {
  return action == "screenshotScreen" || action == "screenshotRegion" ||
         action == "screenshotTools";
}

EditingKeys EditingKeysOf(const std::optional<std::string>& applicationName) {
  if (!applicationName) return EditingKeys::kApplication;
  std::string name = *applicationName;
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (Among(name, kTerminals)) return EditingKeys::kTerminal;
  if (Among(name, kTerminalsWithoutEditingKeys)) return EditingKeys::kNone;
  return EditingKeys::kApplication;
}

std::optional<Chord> ShortcutChord(std::string_view action, bool toClipboard, EditingKeys keys) {
  using Shortcuts = std::span<const std::pair<std::string_view, Chord>>;
  const Shortcuts letters = keys == EditingKeys::kTerminal      ? Shortcuts(kTerminalShortcuts)
                            : keys == EditingKeys::kApplication ? Shortcuts(kLetterShortcuts)
                                                                : Shortcuts();
  for (const auto& [name, chord] : letters)
    if (name == action) return chord;
  if (IsScreenshotAction(action)) return ScreenshotChord(action, toClipboard);
  return std::nullopt;
}

Chord SwitcherChord(bool backwards) {
  return {NamedKey::kTab, Modifiers{.shift = backwards, .alt = true}};
}

}  // namespace orvelle::window_helper
