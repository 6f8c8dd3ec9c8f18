#pragma once
// The current keyboard layout as XKB describes it, read fresh for each operation (the user may
// switch layouts or groups at any time). X11 headers: include only in x11/.

#include <X11/XKBlib.h>
#include <xcb/xcb.h>

#include <memory>
#include <optional>
#include <vector>

namespace orvelle::window_helper::x11 {

// A key and whether Shift must be held for it to give the wanted keysym.
struct Keystroke {
  xcb_keycode_t keycode = 0;
  bool shift = false;
};

class KeyboardLayout {
 public:
  // The keyboard map and the group and locked modifiers that XkbGetState reports; none when XKB
  // cannot be asked.
  static std::optional<KeyboardLayout> read(Display* display);

  // The first key (by keycode) that gives the keysym in the active group without modifiers, else,
  // when `allowShift`, the first that gives it with Shift alone; keys of the main block before
  // those of the keypad, which a terminal in application-keypad mode turns into escape sequences.
  // Locked modifiers (Caps Lock, Num Lock) are not counted: the caller lets go of them first.
  std::optional<Keystroke> findKeysym(KeySym keysym, bool allowShift) const;
  // The key of a letter for a shortcut: in the active group, else in the first group that has it.
  // Toolkits match a shortcut on any group's key, so Control with the letter's key of the first
  // Latin group works while a layout without Latin letters is active.
  std::optional<Keystroke> FindShortcutKeysym(KeySym keysym) const;
  // The same for the key that types a character (Unicode code point).
  std::optional<Keystroke> findCharacter(char32_t character) const;
  // Keycodes without any keysym in any group: free to be mapped for a moment.
  std::vector<xcb_keycode_t> unusedKeycodes() const;
  // The modifiers locked now (Caps Lock or Shift Lock as Lock, Num Lock, …), as a mask.
  unsigned lockedModifiers() const { return lockedModifiers_; }

 private:
  struct FreeDescription {
    void operator()(XkbDescPtr description) const { XkbFreeKeyboard(description, 0, True); }
  };
  KeyboardLayout(XkbDescPtr description, int group, unsigned lockedModifiers)
      : description_(description), group_(group), lockedModifiers_(lockedModifiers) {}
  // Whether the key's plain keysym in the active group is one of the keypad's.
  bool onKeypad(KeyCode keycode, int group) const;
  template <typename Matches>
  std::optional<Keystroke> find(Matches matches, bool allowShift) const {
    return find(matches, allowShift, group_);
  }
  template <typename Matches>
  std::optional<Keystroke> find(Matches matches, bool allowShift, int group) const;

  std::unique_ptr<XkbDescRec, FreeDescription> description_;
  int group_ = 0;
  unsigned lockedModifiers_ = 0;
};

}  // namespace orvelle::window_helper::x11
