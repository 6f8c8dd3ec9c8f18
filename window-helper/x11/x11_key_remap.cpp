#include "x11_key_remap.h"

#include <thread>

#include "x11/reply.h"

namespace orvelle::window_helper::x11 {

using orvelle::x11::Await;
using orvelle::x11::Reply;
namespace {

// Both keysyms of the first group's two levels, as the core protocol carries them; XKB derives
// a one-level key from a pair of equal keysyms.
constexpr std::uint8_t kKeysymsPerKeycode = 2;

// Maps one keycode; true when the server accepted it.
bool SetKeysym(xcb_connection_t* connection, xcb_keycode_t keycode, xcb_keysym_t keysym) {
  const xcb_keysym_t keysyms[kKeysymsPerKeycode] = {keysym, keysym};
  Reply<xcb_generic_error_t> error(xcb_request_check(
      connection,
      xcb_change_keyboard_mapping_checked(connection, 1, keycode, kKeysymsPerKeycode, keysyms)));
  return error == nullptr;
}

}  // namespace

TemporaryKeymap::TemporaryKeymap(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t marker,
                                 std::vector<xcb_keycode_t> pool)
    : connection_(connection), root_(root), marker_(marker) {
  slots_.reserve(pool.size());
  for (const xcb_keycode_t keycode : pool) slots_.push_back(Slot{keycode, {}, {}, false});
}

TemporaryKeymap::~TemporaryKeymap() { restore(); }

std::optional<xcb_keycode_t> TemporaryKeymap::map(xcb_keysym_t keysym) {
  for (const Slot& slot : slots_) {
    if (slot.keysym == keysym) return slot.keycode;
  }
  if (slots_.empty()) return std::nullopt;
  Slot& slot = slots_[next_++ % slots_.size()];
  if (slot.keysym) std::this_thread::sleep_until(slot.lastPress + kSettleTime);
  if (!slot.touched) {
    // Listed before it is mapped, so that it is never mapped without being listed.
    const std::uint32_t listed = slot.keycode;
    xcb_change_property(connection_, XCB_PROP_MODE_APPEND, root_, marker_, XCB_ATOM_CARDINAL, 32, 1,
                        &listed);
    slot.touched = true;
  }
  slot.keysym.reset();
  if (!SetKeysym(connection_, slot.keycode, keysym)) return std::nullopt;
  slot.keysym = keysym;
  return slot.keycode;
}

void TemporaryKeymap::pressed(xcb_keycode_t keycode) {
  const Clock::time_point now = Clock::now();
  lastPress_ = now;
  for (Slot& slot : slots_) {
    if (slot.keycode == keycode) slot.lastPress = now;
  }
}

void TemporaryKeymap::restore() {
  bool any = false;
  for (const Slot& slot : slots_) any |= slot.touched;
  if (!any) return;
  if (lastPress_) std::this_thread::sleep_until(*lastPress_ + kSettleTime);
  std::vector<xcb_void_cookie_t> cookies;
  const xcb_keysym_t empty[kKeysymsPerKeycode] = {XCB_NO_SYMBOL, XCB_NO_SYMBOL};
  for (Slot& slot : slots_) {
    if (!slot.touched) continue;
    cookies.push_back(xcb_change_keyboard_mapping_checked(connection_, 1, slot.keycode,
                                                          kKeysymsPerKeycode, empty));
    slot = Slot{slot.keycode, {}, {}, false};
  }
  // Collected so that no error is left queued; a keycode the server refused to reset stays
  // listed only if the marker is kept, so the marker goes only when every reset succeeded.
  bool all = true;
  for (const xcb_void_cookie_t cookie : cookies) {
    Reply<xcb_generic_error_t> error(xcb_request_check(connection_, cookie));
    all &= error == nullptr;
  }
  if (all) xcb_delete_property(connection_, root_, marker_);
  xcb_flush(connection_);
  lastPress_.reset();
}

void ResetLeftoverKeycodes(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t marker) {
  auto listed =
      Await(connection, xcb_get_property_reply,
            xcb_get_property(connection, false, root, marker, XCB_ATOM_CARDINAL, 0, 1024));
  if (!listed || listed->type != XCB_ATOM_CARDINAL || listed->format != 32) return;
  const xcb_setup_t* setup = xcb_get_setup(connection);
  const auto* keycodes = static_cast<const std::uint32_t*>(xcb_get_property_value(listed.get()));
  const int count = xcb_get_property_value_length(listed.get()) / 4;
  const xcb_keysym_t empty[kKeysymsPerKeycode] = {XCB_NO_SYMBOL, XCB_NO_SYMBOL};
  std::vector<xcb_void_cookie_t> cookies;
  for (int i = 0; i < count; ++i) {
    if (keycodes[i] < setup->min_keycode || keycodes[i] > setup->max_keycode) continue;
    cookies.push_back(xcb_change_keyboard_mapping_checked(
        connection, 1, static_cast<xcb_keycode_t>(keycodes[i]), kKeysymsPerKeycode, empty));
  }
  for (const xcb_void_cookie_t cookie : cookies) {
    Reply<xcb_generic_error_t> error(xcb_request_check(connection, cookie));
  }
  xcb_delete_property(connection, root, marker);
  xcb_flush(connection);
}

}  // namespace orvelle::window_helper::x11
