// Keyboard input: XTEST key events on the current XKB layout. Keys the layout lacks (a character
// of another script, a named key a small keymap leaves out) are typed on a spare keycode mapped
// for the moment (x11_key_remap.h).

#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <iterator>
#include <thread>

#include "x11_desktop_impl.h"
#include "x11_key_remap.h"
#include "x11_keyboard_layout.h"
#include "x11_reply.h"
#include "x11_xtest.h"

namespace orvelle::window_helper::x11 {
namespace {

// Pause between typed characters: clients keep up, and a line of text still goes out at once.
constexpr std::chrono::milliseconds kCharacterPace{1};
// How long modifiers stay down after the key of a shortcut.
constexpr std::chrono::milliseconds kModifierHold{50};

KeySym NamedKeySym(NamedKey key) {
  switch (key) {
    case NamedKey::kReturn:
      return XK_Return;
    case NamedKey::kTab:
      return XK_Tab;
    case NamedKey::kBackspace:
      return XK_BackSpace;
    case NamedKey::kEscape:
      return XK_Escape;
    case NamedKey::kHome:
      return XK_Home;
    case NamedKey::kPageUp:
      return XK_Prior;
    case NamedKey::kForwardDelete:
      return XK_Delete;
    case NamedKey::kEnd:
      return XK_End;
    case NamedKey::kPageDown:
      return XK_Next;
    case NamedKey::kLeftArrow:
      return XK_Left;
    case NamedKey::kRightArrow:
      return XK_Right;
    case NamedKey::kDownArrow:
      return XK_Down;
    case NamedKey::kUpArrow:
      return XK_Up;
    case NamedKey::kPrint:
      return XK_Print;
  }
  return NoSymbol;
}

// The keys that hold the modifiers, pressed in this order and released in the reverse one.
std::vector<KeySym> ModifierKeysyms(const Modifiers& modifiers) {
  std::vector<KeySym> keysyms;
  if (modifiers.control) keysyms.push_back(XK_Control_L);
  if (modifiers.alt) keysyms.push_back(XK_Alt_L);
  if (modifiers.shift) keysyms.push_back(XK_Shift_L);
  if (modifiers.super) keysyms.push_back(XK_Super_L);
  return keysyms;
}

// Code points of UTF-16 text; an unpaired surrogate names no character and is left out.
std::vector<char32_t> CodePoints(std::u16string_view units) {
  std::vector<char32_t> points;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t unit = units[i];
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      points.push_back(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (!high && !low) {
      points.push_back(unit);
    }
  }
  return points;
}

enum class Chord { kTyped, kShortcut };

// Holds the modifiers down around one press and release of the key.
void Stroke(xcb_connection_t* connection, const std::vector<xcb_keycode_t>& modifiers,
            xcb_keycode_t key, Chord chord) {
  for (const xcb_keycode_t modifier : modifiers) FakeKey(connection, modifier, true);
  FakeKey(connection, key, true);
  FakeKey(connection, key, false);
  if (chord == Chord::kShortcut && !modifiers.empty()) {
    // A window manager that answers a shortcut (Alt+Tab) grabs the keyboard once it has seen the
    // key, to see the modifiers' release; released sooner, the release goes to the window.
    SyncWithServer(connection);
    std::this_thread::sleep_for(kModifierHold);
  }
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
    FakeKey(connection, *it, false);
  }
}

}  // namespace

std::optional<LayoutKey> X11Desktop::FindLetterKey(char letter) {
  std::lock_guard lock(mutex_);
  if (!connected()) return std::nullopt;
  const std::optional<KeyboardLayout> layout = KeyboardLayout::Read(display_);
  if (!layout) return std::nullopt;
  // Latin letters' keysyms are their ASCII codes.
  const std::optional<Keystroke> stroke =
      layout->FindKeysym(static_cast<KeySym>(static_cast<unsigned char>(letter)), false);
  if (!stroke) return std::nullopt;
  return LayoutKey{stroke->keycode};
}

void X11Desktop::PressKey(Key key, Modifiers modifiers, KeyDestination) {
  // X has no delivery to one process: the logic has focused and verified the window, so the
  // keys go to the focus like any other keyboard input.
  std::lock_guard lock(mutex_);
  if (!connected() || !extensions_.xtest) return;
  const xcb_atom_t marker = TypingMarker();
  const std::optional<KeyboardLayout> layout = KeyboardLayout::Read(display_);
  if (!layout) return;

  std::optional<TemporaryKeymap> keymap;
  xcb_keycode_t keycode = 0;
  if (const auto* layoutKey = std::get_if<LayoutKey>(&key)) {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    if (layoutKey->code < setup->min_keycode || layoutKey->code > setup->max_keycode) return;
    keycode = static_cast<xcb_keycode_t>(layoutKey->code);
  } else {
    const KeySym keysym = NamedKeySym(std::get<NamedKey>(key));
    if (const std::optional<Keystroke> stroke = layout->FindKeysym(keysym, true)) {
      keycode = stroke->keycode;
      if (stroke->shift) modifiers.shift = true;
    } else {
      keymap.emplace(connection_, root_, marker, layout->UnusedKeycodes());
      const std::optional<xcb_keycode_t> mapped = keymap->Map(static_cast<xcb_keysym_t>(keysym));
      if (!mapped) return;  // the keymap puts back what it mapped
      keycode = *mapped;
    }
  }

  std::vector<xcb_keycode_t> modifierKeys;
  for (const KeySym keysym : ModifierKeysyms(modifiers)) {
    // A modifier the layout has no key for is left out rather than faked on a spare keycode,
    // which the server would not treat as a modifier.
    if (const std::optional<Keystroke> stroke = layout->FindKeysym(keysym, false)) {
      modifierKeys.push_back(stroke->keycode);
    }
  }
  Stroke(connection_, modifierKeys, keycode, Chord::kShortcut);
  SyncWithServer(connection_);
  if (keymap) {
    keymap->Pressed(keycode);
    keymap->Restore();
    DropMappingNotices();
  }
}

void X11Desktop::TypeText(std::u16string_view units, KeyDestination) {
  // Delivered to the focus, as PressKey. The connection stays held for the whole text (with many
  // characters the layout lacks, the settling of the spare keycodes makes that seconds), so a
  // pointer event from the main thread waits until the keymap is back.
  std::lock_guard lock(mutex_);
  if (!connected() || !extensions_.xtest) return;
  const xcb_atom_t marker = TypingMarker();
  const std::optional<KeyboardLayout> layout = KeyboardLayout::Read(display_);
  if (!layout) return;
  const std::optional<Keystroke> shift = layout->FindKeysym(XK_Shift_L, false);
  TemporaryKeymap keymap(connection_, root_, marker, layout->UnusedKeycodes());

  const std::vector<char32_t> points = CodePoints(units);
  for (std::size_t i = 0; i < points.size(); ++i) {
    char32_t point = points[i];
    // A line break is Return, whichever convention the text follows ("\r\n" is one break).
    if (point == U'\r' && i + 1 < points.size() && points[i + 1] == U'\n') ++i;
    if (point == U'\n') point = U'\r';

    const std::optional<Keystroke> stroke = layout->FindCharacter(point);
    if (stroke && (!stroke->shift || shift)) {
      Stroke(connection_,
             stroke->shift ? std::vector{shift->keycode} : std::vector<xcb_keycode_t>{},
             stroke->keycode, Chord::kTyped);
    } else {
      // A character outside the Basic Multilingual Plane is one keysym like any other.
      const xkb_keysym_t keysym = xkb_utf32_to_keysym(point);
      if (keysym == XKB_KEY_NoSymbol) continue;
      const std::optional<xcb_keycode_t> mapped = keymap.Map(keysym);
      if (!mapped) continue;
      Stroke(connection_, {}, *mapped, Chord::kTyped);
      keymap.Pressed(*mapped);
    }
    xcb_flush(connection_);
    std::this_thread::sleep_for(kCharacterPace);
  }
  SyncWithServer(connection_);
  keymap.Restore();
  DropMappingNotices();
}

xcb_atom_t X11Desktop::TypingMarker() {
  if (typingMarker_ == XCB_ATOM_NONE) {
    static constexpr char kName[] = "_ORVELLE_TYPING_KEYCODES";
    if (auto reply = Await(connection_, xcb_intern_atom_reply,
                           xcb_intern_atom(connection_, false, sizeof kName - 1, kName))) {
      typingMarker_ = reply->atom;
    }
  }
  if (!leftoverKeycodesReset_ && typingMarker_ != XCB_ATOM_NONE) {
    // A helper that ended while typing left its keycodes mapped: put them back first, before
    // the unused keycodes are counted.
    ResetLeftoverKeycodes(connection_, root_, typingMarker_);
    leftoverKeycodesReset_ = true;
  }
  return typingMarker_;
}

void X11Desktop::DropMappingNotices() {
  // Every client hears of each keymap change, this one too; nothing here reads them.
  XEvent event;
  while (XCheckTypedEvent(display_, MappingNotify, &event)) {
  }
}

}  // namespace orvelle::window_helper::x11
