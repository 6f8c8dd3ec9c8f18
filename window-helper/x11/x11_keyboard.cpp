// Keyboard input: XTEST key events on the current XKB layout. Keys the layout lacks (a character
// of another script, a named key a small keymap leaves out) are typed on a spare keycode mapped
// for the moment (x11_key_remap.h).

#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <iterator>
#include <thread>

#include "named_keys.h"
#include "utf16.h"
#include "x11_desktop_impl.h"
#include "x11_key_remap.h"
#include "x11_keyboard_layout.h"
#include "x11_xtest.h"

namespace orvelle::window_helper::x11 {
namespace {

// Pause after a character typed on a borrowed keycode: the client must look the keysym up before
// the keycode comes round again. Keys of the layout need none (their keysyms never change), so a
// line of ordinary text goes out at once.
constexpr std::chrono::milliseconds kBorrowedCharacterPace{1};
// How long a shortcut's modifiers wait for the window manager that took its key to grab the
// keyboard, and how often they look.
constexpr std::chrono::milliseconds kGrabWait{1000};
constexpr std::chrono::milliseconds kGrabPoll{1};
// How far past the server's time a probe's grab asks for: far enough that it is always refused.
constexpr xcb_timestamp_t kProbeAhead = 3'600'000;

// The keys that hold the modifiers, pressed in this order and released in the reverse one.
std::vector<KeySym> ModifierKeysyms(const Modifiers& modifiers) {
  std::vector<KeySym> keysyms;
  if (modifiers.control) keysyms.push_back(XK_Control_L);
  if (modifiers.alt) keysyms.push_back(XK_Alt_L);
  if (modifiers.shift) keysyms.push_back(XK_Shift_L);
  if (modifiers.super) keysyms.push_back(XK_Super_L);
  return keysyms;
}

// Tells whether another client holds the keyboard grabbed, without grabbing it: the probe asks for
// the keyboard at a time in the server's future, which the server refuses as an invalid time, but
// only after it has refused a keyboard that another client holds. A probe that took the keyboard
// would send the focused window focus events, and would fail the window manager's own grab.
class GrabProbe {
 public:
  GrabProbe(xcb_connection_t* connection, xcb_window_t root, xcb_timestamp_t serverTime)
      : connection_(connection), root_(root), time_(serverTime + kProbeAhead) {}

  bool keyboardGrabbedElsewhere() const {
    const auto reply = Await(connection_, xcb_grab_keyboard_reply,
                             xcb_grab_keyboard(connection_, false, root_, time_,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    if (!reply) return false;
    if (reply->status == XCB_GRAB_STATUS_SUCCESS) {
      // A server that ignored the time: give the keyboard back at once.
      xcb_ungrab_keyboard(connection_, XCB_CURRENT_TIME);
      xcb_flush(connection_);
    }
    return reply->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
  }

  // Polls until another client grabs the keyboard; false after the deadline.
  bool awaitKeyboardGrab() const {
    const auto deadline = std::chrono::steady_clock::now() + kGrabWait;
    while (!keyboardGrabbedElsewhere()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(kGrabPoll);
    }
    return true;
  }

 private:
  xcb_connection_t* connection_;
  xcb_window_t root_;
  xcb_timestamp_t time_;
};

// Holds the modifiers down around one press and release of the key. With a probe (shortcuts),
// a key that another client takes keeps its modifiers down until the keyboard is grabbed: a
// window manager that answers a shortcut with a switcher (Alt+Tab) takes the key by a passive
// grab, which ends with the key's release, and then grabs the keyboard itself to see the
// modifiers' release. Released before its grab, the release goes to the window and the switcher
// stays open. How soon the window manager grabs depends on how soon it runs, so it is watched
// rather than guessed; one that never grabs (a plain binding) costs the wait once.
void Stroke(xcb_connection_t* connection, const std::vector<xcb_keycode_t>& modifiers,
            xcb_keycode_t key, const std::optional<GrabProbe>& probe) {
  for (const xcb_keycode_t modifier : modifiers) FakeKey(connection, modifier, true);
  FakeKey(connection, key, true);
  const bool taken = probe && probe->keyboardGrabbedElsewhere();
  FakeKey(connection, key, false);
  if (taken) probe->awaitKeyboardGrab();
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
    FakeKey(connection, *it, false);
  }
}

}  // namespace

std::optional<LayoutKey> X11Desktop::findLetterKey(char letter) {
  std::lock_guard lock(mutex_);
  if (!connected()) return std::nullopt;
  const std::optional<KeyboardLayout> layout = KeyboardLayout::read(display_);
  if (!layout) return std::nullopt;
  // Latin letters' keysyms are their ASCII codes.
  const std::optional<Keystroke> stroke =
      layout->FindShortcutKeysym(static_cast<KeySym>(static_cast<unsigned char>(letter)));
  if (!stroke) return std::nullopt;
  return LayoutKey{stroke->keycode};
}

void X11Desktop::pressKey(Key key, Modifiers modifiers, KeyDestination) {
  // X has no delivery to one process: the logic has focused and verified the window, so the
  // keys go to the focus like any other keyboard input.
  std::lock_guard lock(mutex_);
  if (!connected() || !extensions_.xtest) return;
  const xcb_atom_t marker = typingMarker();
  const std::optional<KeyboardLayout> layout = KeyboardLayout::read(display_);
  if (!layout) return;

  std::optional<TemporaryKeymap> keymap;
  xcb_keycode_t keycode = 0;
  if (const auto* layoutKey = std::get_if<LayoutKey>(&key)) {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    if (layoutKey->code < setup->min_keycode || layoutKey->code > setup->max_keycode) return;
    keycode = static_cast<xcb_keycode_t>(layoutKey->code);
  } else {
    const KeySym keysym = NamedKeysym(std::get<NamedKey>(key));
    if (const std::optional<Keystroke> stroke = layout->findKeysym(keysym, true)) {
      keycode = stroke->keycode;
      if (stroke->shift) modifiers.shift = true;
    } else {
      keymap.emplace(connection_, root_, marker, layout->unusedKeycodes());
      const std::optional<xcb_keycode_t> mapped = keymap->map(static_cast<xcb_keysym_t>(keysym));
      if (!mapped) return;  // the keymap puts back what it mapped
      keycode = *mapped;
    }
  }

  std::vector<xcb_keycode_t> modifierKeys;
  for (const KeySym keysym : ModifierKeysyms(modifiers)) {
    // A modifier the layout has no key for is left out rather than faked on a spare keycode,
    // which the server would not treat as a modifier.
    if (const std::optional<Keystroke> stroke = layout->findKeysym(keysym, false)) {
      modifierKeys.push_back(stroke->keycode);
    }
  }
  std::optional<GrabProbe> probe;
  if (!modifierKeys.empty()) {
    // Without the server's time the probe could only be a real grab: none then.
    const xcb_timestamp_t now = serverTime();
    if (now != XCB_CURRENT_TIME) probe.emplace(connection_, root_, now);
  }
  Stroke(connection_, modifierKeys, keycode, probe);
  SyncWithServer(connection_);
  if (keymap) {
    keymap->pressed(keycode);
    keymap->restore();
    dropMappingNotices();
  }
}

void X11Desktop::typeText(std::u16string_view units, KeyDestination) {
  // Delivered to the focus, as PressKey. The connection stays held for the whole text (with many
  // characters the layout lacks, the settling of the spare keycodes makes that seconds), so a
  // pointer event from the main thread waits until the keymap is back.
  std::lock_guard lock(mutex_);
  if (!connected() || !extensions_.xtest) return;
  const xcb_atom_t marker = typingMarker();
  const std::optional<KeyboardLayout> layout = KeyboardLayout::read(display_);
  if (!layout) return;
  const std::optional<Keystroke> shift = layout->findKeysym(XK_Shift_L, false);
  TemporaryKeymap keymap(connection_, root_, marker, layout->unusedKeycodes());
  // Locked modifiers change what keys type (Caps Lock and Shift Lock give capitals, on borrowed
  // keycodes too; Num Lock the keypad's digits): they are let go while the text goes out and
  // locked again after it, so that the text arrives as written.
  const unsigned locked = layout->lockedModifiers();
  if (locked != 0) {
    XkbLockModifiers(display_, XkbUseCoreKbd, locked, 0);
    XFlush(display_);
  }

  const std::vector<char32_t> points = Utf16CodePoints(units);
  for (std::size_t i = 0; i < points.size(); ++i) {
    char32_t point = points[i];
    // A line break is Return, whichever convention the text follows ("\r\n" is one break).
    if (point == U'\r' && i + 1 < points.size() && points[i + 1] == U'\n') ++i;
    if (point == U'\n') point = U'\r';

    const std::optional<Keystroke> stroke = layout->findCharacter(point);
    if (stroke && (!stroke->shift || shift)) {
      Stroke(connection_,
             stroke->shift ? std::vector{shift->keycode} : std::vector<xcb_keycode_t>{},
             stroke->keycode, std::nullopt);
    } else {
      // A character outside the Basic Multilingual Plane is one keysym like any other.
      const xkb_keysym_t keysym = xkb_utf32_to_keysym(point);
      if (keysym == XKB_KEY_NoSymbol) continue;
      const std::optional<xcb_keycode_t> mapped = keymap.map(keysym);
      if (!mapped) continue;
      Stroke(connection_, {}, *mapped, std::nullopt);
      keymap.pressed(*mapped);
      xcb_flush(connection_);
      std::this_thread::sleep_for(kBorrowedCharacterPace);
    }
  }
  SyncWithServer(connection_);
  if (locked != 0) {
    XkbLockModifiers(display_, XkbUseCoreKbd, locked, locked);
    XFlush(display_);
  }
  keymap.restore();
  dropMappingNotices();
}

xcb_atom_t X11Desktop::typingMarker() {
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

void X11Desktop::dropMappingNotices() {
  // Every client hears of each keymap change, this one too; nothing here reads them.
  XEvent event;
  while (XCheckTypedEvent(display_, MappingNotify, &event)) {
  }
}

}  // namespace orvelle::window_helper::x11
