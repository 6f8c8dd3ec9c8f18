#pragma once
// The keymap the helper's virtual keyboard uploads: a layout of its own (the compositor's
// default, from the XKB_DEFAULT_* variables as compositors read them) whose spare keycodes get
// the characters a text needs that the layout lacks. The layout's own keys never move, so
// shortcuts use the layout's key for a letter, as toolkits expect (GTK ignores Control with a
// letter on an unusual keycode).

#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvelle::window_helper::wayland {

// A key press that types something: the evdev key code, with Shift or without.
struct Keystroke {
  std::uint32_t key = 0;
  bool shift = false;
};

class KeyboardMap {
 public:
  // None when the layout cannot be compiled.
  static std::unique_ptr<KeyboardMap> make();
  ~KeyboardMap();
  KeyboardMap(const KeyboardMap&) = delete;
  KeyboardMap& operator=(const KeyboardMap&) = delete;

  // The keymap in XKB's text form, the spare keys' characters included.
  const std::string& text() const { return text_; }

  // The key that types the keysym on the first layout, without Shift where it can; a modifier
  // or named key too. Spare keys count when `spare` is set.
  std::optional<Keystroke> find(xkb_keysym_t keysym, bool spare) const;

  // The modifier's bit in the keymap's modifier masks (XKB_MOD_NAME_SHIFT, ...); 0 without it.
  std::uint32_t modifierMask(const char* name) const;

  // Puts the keysyms that no key has on spare keys, in order, replacing what the spare keys held
  // before; returns how many of them fit (the rest need another round). Keysyms the layout has
  // are skipped and count as placed.
  std::size_t place(const std::vector<xkb_keysym_t>& keysyms);

 private:
  KeyboardMap() = default;
  bool rebuild();

  xkb_context* context_ = nullptr;
  xkb_keymap* base_ = nullptr;
  std::string baseText_;
  std::vector<xkb_keycode_t> spareKeycodes_;
  std::vector<std::pair<xkb_keycode_t, xkb_keysym_t>> placed_;
  std::string text_;
};

}  // namespace orvelle::window_helper::wayland
