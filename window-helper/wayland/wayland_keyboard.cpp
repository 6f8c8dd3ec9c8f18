/*
 * Builds the keymap text that the virtual keyboard uploads and tells which key types a keysym.
 * make() compiles the default layout once and keeps its text and its keycodes without symbols;
 * that base stays unchanged afterwards. place() assigns keysyms to those spare keycodes, and
 * rebuild() splices them into a copy of the base text, so text() is the base plus the current
 * placements. find() searches the base before the placements, so text() has to be uploaded after
 * place() and before keys found with `spare` set are sent.
 */
#include "wayland_keyboard.h"

#include <algorithm>
#include <cstdlib>

namespace orvelle::window_helper::wayland {
namespace {

// evdev key codes are XKB keycodes less 8.
constexpr std::uint32_t kEvdevOffset = 8;

// Looks at the first layout and its first two levels. An unshifted hit returns at once, while a
// shifted one waits for the end of the scan: a keysym on level 2 of keycode 20 and level 1 of
// keycode 50 gives key 42 without Shift.
std::optional<Keystroke> FindIn(xkb_keymap* keymap, xkb_keysym_t wanted) {
  std::optional<Keystroke> shifted;
  const xkb_keycode_t last = xkb_keymap_max_keycode(keymap);
  for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= last; ++code) {
    for (xkb_level_index_t level = 0; level < 2; ++level) {
      const xkb_keysym_t* syms = nullptr;
      const int count = xkb_keymap_key_get_syms_by_level(keymap, code, 0, level, &syms);
      if (count != 1 || syms[0] != wanted) continue;
      if (level == 0) return Keystroke{code - kEvdevOffset, false};
      // Level 2 is Shift's on the letter and digit keys of the common layouts.
      if (!shifted) shifted = Keystroke{code - kEvdevOffset, true};
    }
  }
  return shifted;
}

}  // namespace

std::unique_ptr<KeyboardMap> KeyboardMap::make() {
  // The constructor is private, which rules out std::make_unique. On the early returns below, the
  // destructor releases what exists so far.
  std::unique_ptr<KeyboardMap> map(new KeyboardMap);
  map->context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (map->context_ == nullptr) return nullptr;
  map->base_ = xkb_keymap_new_from_names(map->context_, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (map->base_ == nullptr) return nullptr;
  char* text = xkb_keymap_get_as_string(map->base_, XKB_KEYMAP_FORMAT_TEXT_V1);
  if (text == nullptr) return nullptr;
  map->baseText_ = text;
  free(text);
  const xkb_keycode_t last = xkb_keymap_max_keycode(map->base_);
  for (xkb_keycode_t code = xkb_keymap_min_keycode(map->base_); code <= last; ++code) {
    // A named keycode that the layout gives no symbols is free for the helper's characters.
    if (xkb_keymap_key_get_name(map->base_, code) != nullptr &&
        xkb_keymap_num_layouts_for_key(map->base_, code) == 0) {
      map->spareKeycodes_.push_back(code);
    }
  }
  if (!map->rebuild()) return nullptr;
  return map;
}

KeyboardMap::~KeyboardMap() {
  if (base_ != nullptr) xkb_keymap_unref(base_);
  if (context_ != nullptr) xkb_context_unref(context_);
}

std::optional<Keystroke> KeyboardMap::find(xkb_keysym_t keysym, bool spare) const {
  if (auto stroke = FindIn(base_, keysym)) return stroke;
  if (!spare) return std::nullopt;
  for (const auto& [code, placed] : placed_) {
    if (placed == keysym) return Keystroke{code - kEvdevOffset, false};
  }
  return std::nullopt;
}

std::uint32_t KeyboardMap::modifierMask(const char* name) const {
  const xkb_mod_index_t index = xkb_keymap_mod_get_index(base_, name);
  return index == XKB_MOD_INVALID ? 0 : 1u << index;
}

std::size_t KeyboardMap::place(const std::vector<xkb_keysym_t>& keysyms) {
  placed_.clear();
  std::size_t done = 0;
  for (const xkb_keysym_t keysym : keysyms) {
    const bool known = FindIn(base_, keysym) ||
                       std::any_of(placed_.begin(), placed_.end(),
                                   [&](const auto& entry) { return entry.second == keysym; });
    if (!known) {
      // placed_.size() is also the index of the next spare keycode. With two spare keys and four
      // missing keysyms A, B, A, C, the repeated A counts as known, C stops the loop, and the
      // result is 3.
      if (placed_.size() == spareKeycodes_.size()) break;
      placed_.emplace_back(spareKeycodes_[placed_.size()], keysym);
    }
    ++done;
  }
  if (!rebuild()) {
    placed_.clear();
    rebuild();
    return 0;
  }
  return done;
}

bool KeyboardMap::rebuild() {
  // The spare keys go at the end of the symbols section, one level each.
  std::string lines;
  for (const auto& [code, keysym] : placed_) {
    char name[64] = "";
    if (xkb_keysym_get_name(keysym, name, sizeof name) <= 0) return false;
    lines +=
        std::string("\tkey <") + xkb_keymap_key_get_name(base_, code) + "> { [ " + name + " ] };\n";
  }
  const std::size_t symbols = baseText_.find("xkb_symbols");
  // The section ends at the first closing brace that starts a line; inserting at end + 1 keeps the
  // newline before the new keys.
  const std::size_t end = symbols == std::string::npos ? symbols : baseText_.find("\n};", symbols);
  if (end == std::string::npos) return false;
  std::string text = baseText_;
  text.insert(end + 1, lines);
  // Checked by compiling it: the compositor would refuse a keymap that does not compile.
  xkb_keymap* compiled = xkb_keymap_new_from_string(
      context_, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (compiled == nullptr) return false;
  xkb_keymap_unref(compiled);
  // Replaced only after the compile succeeded, so a failure leaves the last good text.
  text_ = std::move(text);
  return true;
}

}  // namespace orvelle::window_helper::wayland
