#pragma once
// One XCB connection to $DISPLAY with the atoms the clipboard code uses and a private window that
// receives selection data. XCB never ends the process on a lost connection or an X error: errors
// arrive as events and a lost connection shows as has_error, so every caller gets a clean answer.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "x11/reply.h"

namespace orvelle::display_tool::x11 {

using Clock = std::chrono::steady_clock;

using orvelle::x11::Await;
using orvelle::x11::Reply;
using EventPtr = Reply<xcb_generic_event_t>;

// Interned when the session opens.
struct Atoms {
  xcb_atom_t clipboard, targets, timestamp, multiple, incr, atomPair, integer, utf8String,
      textPlainUtf8, text, imagePng, imageTiff, observerSelection, changes, transfer, netWmPid;
};

class XSession {
 public:
  // Nothing when $DISPLAY is unset or unreachable.
  static std::unique_ptr<XSession> open();
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  xcb_connection_t* connection() const { return connection_; }
  xcb_window_t root() const { return root_; }
  // Unmapped, selects PropertyChangeMask, carries _NET_WM_PID of this process.
  xcb_window_t window() const { return window_; }
  const Atoms& atoms() const { return atoms_; }
  bool broken() const { return xcb_connection_has_error(connection_) != 0; }
  // The most bytes one request may carry.
  std::size_t maximumRequestBytes() const;

  // The next event, or nothing once the deadline passed or the connection broke.
  EventPtr nextEvent(Clock::time_point deadline);
  // The next event of the given type that matches, skipping all others; nothing on timeout.
  template <typename Event, typename Match>
  Reply<Event> waitFor(std::uint8_t type, Clock::time_point deadline, Match match) {
    while (EventPtr event = nextEvent(deadline)) {
      if ((event->response_type & 0x7f) != type) continue;
      auto* typed = reinterpret_cast<Event*>(event.get());
      if (match(*typed)) return Reply<Event>(reinterpret_cast<Event*>(event.release()));
    }
    return nullptr;
  }

  // A current server time, from a property change on the private window; 0 on failure.
  xcb_timestamp_t serverTime(Clock::time_point deadline);

  // The selection's owner (XCB_WINDOW_NONE when it has none), or nothing when the request failed.
  std::optional<xcb_window_t> selectionOwner(xcb_atom_t selection);

  // Tells the requestor that its request was answered in property, or refused with None.
  void answerRequest(const xcb_selection_request_event_t& request, xcb_atom_t property);

  // GetProperty of at most maxBytes (rounded up to whole 32-bit units); remove deletes the
  // property when it was read to its end. Nothing when the request failed.
  Reply<xcb_get_property_reply_t> getProperty(xcb_window_t window, xcb_atom_t property, bool remove,
                                              std::size_t maxBytes);

 private:
  XSession() = default;
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_window_t window_ = 0;
  Atoms atoms_{};
};

}  // namespace orvelle::display_tool::x11
