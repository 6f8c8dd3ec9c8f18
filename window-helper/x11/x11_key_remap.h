#pragma once
// Unused keycodes mapped for a moment to keysyms that the keyboard layout lacks, so that any
// character can be typed. X11 headers: include only in x11/.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace orvelle::window_helper::x11 {

// Clients look a key's keysym up when they handle its press, not when the press arrives: a
// keycode mapped to something else too soon types the wrong character, or none. So a mapped
// keycode keeps its keysym until kSettleTime after its last press, the pool is used in rotation,
// and the keymap is put back only kSettleTime after the last press. A marker property on the root
// window lists the keycodes mapped at the moment, so that the next helper puts back what one that
// ended half way left mapped (ResetLeftoverKeycodes).
class TemporaryKeymap {
 public:
  static constexpr std::chrono::milliseconds kSettleTime{100};

  // `pool`: keycodes without keysyms (KeyboardLayout::UnusedKeycodes).
  TemporaryKeymap(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t marker,
                  std::vector<xcb_keycode_t> pool);
  ~TemporaryKeymap();  // restore()
  TemporaryKeymap(const TemporaryKeymap&) = delete;
  TemporaryKeymap& operator=(const TemporaryKeymap&) = delete;

  // A keycode that gives `keysym` without modifiers until Restore: the one that already does, or
  // the next of the pool (waiting, when the pool has come round, until that keycode has settled).
  // None when the pool is empty or the server refuses the mapping.
  std::optional<xcb_keycode_t> map(xcb_keysym_t keysym);
  // Notes that a mapped keycode was just pressed and released.
  void pressed(xcb_keycode_t keycode);
  // Waits until the last press has settled, then gives every keycode it mapped its empty mapping
  // back and clears the marker. Safe to call more than once.
  void restore();

 private:
  using Clock = std::chrono::steady_clock;
  struct Slot {
    xcb_keycode_t keycode = 0;
    std::optional<xcb_keysym_t> keysym;  // what it gives now; none: still unused
    Clock::time_point lastPress;
    bool touched = false;  // mapped at least once: Restore puts it back
  };

  xcb_connection_t* connection_;
  xcb_window_t root_;
  xcb_atom_t marker_;
  std::vector<Slot> slots_;
  std::size_t next_ = 0;
  std::optional<Clock::time_point> lastPress_;
};

// Gives the keycodes that the marker lists their empty mapping back and removes the marker.
void ResetLeftoverKeycodes(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t marker);

}  // namespace orvelle::window_helper::x11
