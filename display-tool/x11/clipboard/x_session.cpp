#include "x_session.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace orvelle::display_tool::x11 {

namespace {

// Names in the order of the Atoms fields.
constexpr const char* kAtomNames[] = {"CLIPBOARD",
                                      "TARGETS",
                                      "TIMESTAMP",
                                      "MULTIPLE",
                                      "INCR",
                                      "ATOM_PAIR",
                                      "INTEGER",
                                      "UTF8_STRING",
                                      "text/plain;charset=utf-8",
                                      "TEXT",
                                      "image/png",
                                      "image/tiff",
                                      "_ORVELLE_CLIPBOARD_OBSERVER",
                                      "_ORVELLE_CLIPBOARD_CHANGES",
                                      "_ORVELLE_CLIPBOARD_TRANSFER",
                                      "_NET_WM_PID"};
static_assert(sizeof(kAtomNames) / sizeof(kAtomNames[0]) == sizeof(Atoms) / sizeof(xcb_atom_t));

}  // namespace

std::unique_ptr<XSession> XSession::open() {
  if (!std::getenv("DISPLAY")) return nullptr;
  int screenNumber = 0;
  std::unique_ptr<XSession> session(new XSession);
  session->connection_ = xcb_connect(nullptr, &screenNumber);
  xcb_connection_t* c = session->connection_;
  if (xcb_connection_has_error(c)) return nullptr;

  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) return nullptr;
  session->root_ = screens.data->root;

  // All atoms in one round trip.
  constexpr std::size_t kCount = sizeof(kAtomNames) / sizeof(kAtomNames[0]);
  xcb_intern_atom_cookie_t cookies[kCount];
  for (std::size_t i = 0; i < kCount; ++i) {
    cookies[i] = xcb_intern_atom(c, 0, std::strlen(kAtomNames[i]), kAtomNames[i]);
  }
  session->window_ = xcb_generate_id(c);
  const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, session->window_, session->root_, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
  auto* atoms = reinterpret_cast<xcb_atom_t*>(&session->atoms_);
  for (std::size_t i = 0; i < kCount; ++i) {
    ReplyPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookies[i], nullptr));
    if (!reply) return nullptr;
    atoms[i] = reply->atom;
  }
  const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, session->window_, session->atoms_.netWmPid,
                      XCB_ATOM_CARDINAL, 32, 1, &pid);
  return session;
}

XSession::~XSession() {
  if (connection_) xcb_disconnect(connection_);
}

std::size_t XSession::maximumRequestBytes() const {
  return static_cast<std::size_t>(xcb_get_maximum_request_length(connection_)) * 4;
}

EventPtr XSession::nextEvent(Clock::time_point deadline) {
  xcb_flush(connection_);
  for (;;) {
    if (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) return EventPtr(event);
    if (broken()) return nullptr;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return nullptr;
    pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(std::min<long long>(left, 60'000)));
  }
}

xcb_timestamp_t XSession::serverTime(Clock::time_point deadline) {
  // Appending nothing changes no data but still reports the change with the server's time.
  xcb_change_property(connection_, XCB_PROP_MODE_APPEND, window_, atoms_.transfer, XCB_ATOM_INTEGER,
                      32, 0, nullptr);
  auto event = waitFor<xcb_property_notify_event_t>(
      XCB_PROPERTY_NOTIFY, deadline,
      [&](const xcb_property_notify_event_t& e) { return e.window == window_; });
  return event ? event->time : 0;
}

std::optional<xcb_window_t> XSession::selectionOwner(xcb_atom_t selection) {
  ReplyPtr<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(
      connection_, xcb_get_selection_owner(connection_, selection), nullptr));
  if (!reply) return std::nullopt;
  return reply->owner;
}

void XSession::answerRequest(const xcb_selection_request_event_t& request, xcb_atom_t property) {
  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = request.time;
  notify.requestor = request.requestor;
  notify.selection = request.selection;
  notify.target = request.target;
  notify.property = property;
  xcb_send_event(connection_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&notify));
  xcb_flush(connection_);
}

ReplyPtr<xcb_get_property_reply_t> XSession::getProperty(xcb_window_t window, xcb_atom_t property,
                                                         bool remove, std::size_t maxBytes) {
  const auto units =
      static_cast<std::uint32_t>(std::min<std::size_t>(maxBytes / 4 + 1, 0x3fffffff));
  auto cookie =
      xcb_get_property(connection_, remove, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, units);
  return ReplyPtr<xcb_get_property_reply_t>(xcb_get_property_reply(connection_, cookie, nullptr));
}

}  // namespace orvelle::display_tool::x11
