/*
 * Connects to the X server, sets up the atoms and one hidden window, then gives the clipboard code
 * its basic steps: waiting for events, asking for owners and properties, answering requests. A
 * session leaves open() only once connection, screen and atoms are ready, so the request methods
 * use them unchecked. Requests collect in XCB's buffer until something flushes it, which nextEvent
 * and answerRequest do themselves. Event waits end at the caller's deadline, while the calls that
 * await a reply take none.
 */
#include "x_session.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "x11/atoms.h"

namespace orvelle::display_tool::x11 {

std::unique_ptr<XSession> XSession::open() {
  if (!std::getenv("DISPLAY")) return nullptr;
  int screenNumber = 0;
  // The session owns the connection from here on, so each early return below disconnects through
  // the destructor. XCB hands back a connection object even when connecting failed, and that one
  // needs releasing too.
  std::unique_ptr<XSession> session(new XSession);
  session->connection_ = xcb_connect(nullptr, &screenNumber);
  xcb_connection_t* c = session->connection_;
  if (xcb_connection_has_error(c)) return nullptr;

  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  // With screen number 1 this steps once. A number past the last screen leaves rem at 0, which the
  // next check turns into a failure.
  for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) return nullptr;
  session->root_ = screens.data->root;

  Atoms& atoms = session->atoms_;
  const orvelle::x11::AtomName names[] = {
      {&atoms.clipboard, "CLIPBOARD"},
      {&atoms.targets, "TARGETS"},
      {&atoms.timestamp, "TIMESTAMP"},
      {&atoms.multiple, "MULTIPLE"},
      {&atoms.incr, "INCR"},
      {&atoms.atomPair, "ATOM_PAIR"},
      {&atoms.integer, "INTEGER"},
      {&atoms.utf8String, "UTF8_STRING"},
      {&atoms.textPlainUtf8, "text/plain;charset=utf-8"},
      {&atoms.text, "TEXT"},
      {&atoms.imagePng, "image/png"},
      {&atoms.imageTiff, "image/tiff"},
      {&atoms.observerSelection, "_ORVELLE_CLIPBOARD_OBSERVER"},
      {&atoms.changes, "_ORVELLE_CLIPBOARD_CHANGES"},
      {&atoms.transfer, "_ORVELLE_CLIPBOARD_TRANSFER"},
      {&atoms.netWmPid, "_NET_WM_PID"},
  };
  if (!orvelle::x11::InternAtoms(c, names)) return nullptr;
  session->window_ = xcb_generate_id(c);
  const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  // An input-only window must have depth and border width 0, and a size of 0 would be an X error,
  // hence 1 by 1.
  xcb_create_window(c, XCB_COPY_FROM_PARENT, session->window_, session->root_, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
  const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, session->window_, session->atoms_.netWmPid,
                      XCB_ATOM_CARDINAL, 32, 1, &pid);
  return session;
}

XSession::~XSession() {
  if (connection_) xcb_disconnect(connection_);
}

std::size_t XSession::maximumRequestBytes() const {
  // XCB counts in four-byte units: 65535 units are 262140 bytes.
  return static_cast<std::size_t>(xcb_get_maximum_request_length(connection_)) * 4;
}

EventPtr XSession::nextEvent(Clock::time_point deadline) {
  // Polling does not send buffered requests, so without this flush the wait could be for an answer
  // to a request the server never got.
  xcb_flush(connection_);
  for (;;) {
    // The queue comes before the socket and the deadline: an event XCB read earlier no longer
    // makes the socket readable, and it is still delivered when the deadline has passed.
    if (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) return EventPtr(event);
    if (broken()) return nullptr;
    // Rounded up, so 0.4 ms left waits 1 ms instead of counting as expired.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return nullptr;
    pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
    // The cap keeps the value within an int. The result is not needed: after a timeout, a signal
    // or new data the loop looks at queue, connection and deadline again.
    poll(&fd, 1, static_cast<int>(std::min<long long>(left, 60'000)));
  }
}

xcb_timestamp_t XSession::serverTime(Clock::time_point deadline) {
  // Appending nothing changes no data but still reports the change with the server's time.
  xcb_change_property(connection_, XCB_PROP_MODE_APPEND, window_, atoms_.transfer, XCB_ATOM_INTEGER,
                      32, 0, nullptr);
  // Events queued ahead of the match are dropped by waitFor and cannot be read afterwards.
  auto event = waitFor<xcb_property_notify_event_t>(
      XCB_PROPERTY_NOTIFY, deadline,
      [&](const xcb_property_notify_event_t& e) { return e.window == window_; });
  return event ? event->time : 0;
}

std::optional<xcb_window_t> XSession::selectionOwner(xcb_atom_t selection) {
  auto reply = Await(connection_, xcb_get_selection_owner_reply,
                     xcb_get_selection_owner(connection_, selection));
  if (!reply) return std::nullopt;
  return reply->owner;
}

void XSession::answerRequest(const xcb_selection_request_event_t& request, xcb_atom_t property) {
  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  // The requestor matches the answer to its request by these echoed fields, so the time is the
  // request's own and not the current one.
  notify.time = request.time;
  notify.requestor = request.requestor;
  notify.selection = request.selection;
  notify.target = request.target;
  notify.property = property;
  xcb_send_event(connection_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&notify));
  xcb_flush(connection_);
}

Reply<xcb_get_property_reply_t> XSession::getProperty(xcb_window_t window, xcb_atom_t property,
                                                      bool remove, std::size_t maxBytes) {
  // The division rounds down and one unit is added: a limit of 8 gives 3 units, so up to 12 bytes
  // can arrive. The cap keeps four times the units within 32 bits.
  const auto units =
      static_cast<std::uint32_t>(std::min<std::size_t>(maxBytes / 4 + 1, 0x3fffffff));
  auto cookie =
      xcb_get_property(connection_, remove, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, units);
  return Await(connection_, xcb_get_property_reply, cookie);
}

}  // namespace orvelle::display_tool::x11
