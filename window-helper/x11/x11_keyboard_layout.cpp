/*
 * Finds the keycode, and whether Shift is needed, for a keysym or character by searching a copy of
 * the server's XKB keymap. The copy, with the group and locked modifiers that go with it, is taken
 * once and does not follow later layout changes, so it has to be read again to see them. Searches
 * translate keycodes through XKB as a key press would be, while the list of spare keycodes comes
 * from the raw symbol table.
 */
#include "x11_keyboard_layout.h"

#include <X11/Xutil.h>
#include <xkbcommon/xkbcommon.h>

namespace orvelle::window_helper::x11 {

std::optional<KeyboardLayout> KeyboardLayout::read(Display* display) {
  XkbStateRec state{};
  if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return std::nullopt;
  XkbDescPtr description = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
  if (description == nullptr) return std::nullopt;
  return KeyboardLayout(description, state.group, state.locked_mods);
}

// Judged without Shift, so a key falls into the same keypad pass of find() in both Shift states.
bool KeyboardLayout::onKeypad(KeyCode keycode, int group) const {
  unsigned consumed = 0;
  KeySym keysym = NoSymbol;
  return XkbTranslateKeyCode(description_.get(), keycode, XkbBuildCoreState(0, group), &consumed,
                             &keysym) &&
         IsKeypadKey(keysym);
}

// The main keys come before the keypad even when they need Shift: where the digit row gives '1'
// only with Shift, that beats the keypad's plain 1. Among equals the lowest keycode wins.
template <typename Matches>
std::optional<Keystroke> KeyboardLayout::find(Matches matches, bool allowShift, int group) const {
  for (const bool keypad : {false, true}) {
    for (const bool shift : {false, true}) {
      if (shift && !allowShift) break;
      // The group goes in the state's group bits; XKB wraps it for keys with fewer groups.
      const unsigned state = XkbBuildCoreState(shift ? ShiftMask : 0, group);
      for (int keycode = description_->min_key_code; keycode <= description_->max_key_code;
           ++keycode) {
        unsigned consumed = 0;
        KeySym keysym = NoSymbol;
        if (onKeypad(static_cast<KeyCode>(keycode), group) == keypad &&
            XkbTranslateKeyCode(description_.get(), static_cast<KeyCode>(keycode), state, &consumed,
                                &keysym) &&
            keysym != NoSymbol && matches(keysym)) {
          return Keystroke{static_cast<xcb_keycode_t>(keycode), shift};
        }
      }
    }
  }
  return std::nullopt;
}

std::optional<Keystroke> KeyboardLayout::findKeysym(KeySym wanted, bool allowShift) const {
  return find([wanted](KeySym keysym) { return keysym == wanted; }, allowShift);
}

// With Cyrillic in use and Latin in group 0, 'c' is found by the loop. The result does not say
// which group matched.
std::optional<Keystroke> KeyboardLayout::FindShortcutKeysym(KeySym wanted) const {
  const auto matches = [wanted](KeySym keysym) { return keysym == wanted; };
  if (std::optional<Keystroke> stroke = find(matches, false)) return stroke;
  for (int group = 0; group < XkbNumKbdGroups; ++group) {
    if (std::optional<Keystroke> stroke = find(matches, false, group)) return stroke;
  }
  return std::nullopt;
}

std::optional<Keystroke> KeyboardLayout::findCharacter(char32_t character) const {
  // Layouts use the legacy keysyms (EuroSign) as well as the Unicode ones (U20AC): compare what
  // each keysym types.
  return find(
      [character](KeySym keysym) {
        // Return translates to U+000D, which is how a line break finds its key.
        return xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(keysym)) == character;
      },
      true);
}

std::vector<xcb_keycode_t> KeyboardLayout::unusedKeycodes() const {
  std::vector<xcb_keycode_t> unused;
  for (int keycode = description_->min_key_code; keycode <= description_->max_key_code; ++keycode) {
    const KeySym* keysyms = XkbKeySymsPtr(description_.get(), keycode);
    const int count = XkbKeyNumSyms(description_.get(), keycode);
    bool any = false;
    // The count spans all groups and levels, so a symbol in any one of them keeps the keycode out
    // of the pool.
    for (int i = 0; i < count; ++i) any |= keysyms[i] != NoSymbol;
    if (!any) unused.push_back(static_cast<xcb_keycode_t>(keycode));
  }
  return unused;
}

}  // namespace orvelle::window_helper::x11
