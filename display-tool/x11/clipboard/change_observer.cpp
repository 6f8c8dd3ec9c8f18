/*
 * Answers how often the clipboard has changed by asking a separate observer process, and starts
 * that process when no answer comes. In the observer, start() claims a private selection,
 * subscribes to XFixes owner events and restores the stored count; observe() then raises the count
 * on each such event and serves requests for it. start() must succeed before observe() is called.
 * The count travels as two 32-bit words, both in the root window property and in the selection's
 * answers.
 */
#include "change_observer.h"

#include <xcb/xfixes.h>

#include <array>
#include <cstring>

#include "detached_process.h"
#include "selection_reader.h"

namespace orvelle::display_tool::x11 {

namespace {

using namespace std::chrono_literals;

// The count as a format-32 pair, low word first.
std::array<std::uint32_t, 2> Words(std::int64_t count) {
  const auto value = static_cast<std::uint64_t>(count);
  return {static_cast<std::uint32_t>(value), static_cast<std::uint32_t>(value >> 32)};
}

// Inverse of Words: {2, 1} gives 4294967298, which is 1 * 2^32 + 2. Fewer than 8 bytes is no
// count; anything beyond them is ignored.
std::optional<std::int64_t> CountOf(const std::uint8_t* bytes, std::size_t length) {
  if (length < 8) return std::nullopt;
  std::uint32_t words[2];
  std::memcpy(words, bytes, 8);
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(words[1]) << 32) | words[0]);
}

class Observer {
 public:
  explicit Observer(XSession& session)
      : session_(session), c_(session.connection()), atoms_(session.atoms()) {}

  enum class Start { kObserving, kOtherObserver, kFailed };

  Start start() {
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c_, &xcb_xfixes_id);
    if (!xfixes || !xfixes->present) return Start::kFailed;
    xfixesEvent_ = xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY;
    // XFixes expects a client to negotiate the version before it sends other requests of the
    // extension.
    auto version = Await(c_, xcb_xfixes_query_version_reply, xcb_xfixes_query_version(c_, 5, 0));
    if (!version) return Start::kFailed;
    const xcb_timestamp_t time = session_.serverTime(Clock::now() + 2s);
    if (!time) return Start::kFailed;

    // Under a grab, so that of two observers started at once only one takes over.
    xcb_grab_server(c_);
    const std::optional<xcb_window_t> other = session_.selectionOwner(atoms_.observerSelection);
    // An empty optional is a failed query and compares unequal to None, so the selection is then
    // left alone. Both outcomes are checked only after the ungrab, so no return skips it.
    const bool free = other == XCB_WINDOW_NONE;
    if (free) xcb_set_selection_owner(c_, session_.window(), atoms_.observerSelection, time);
    xcb_ungrab_server(c_);
    if (!other) return Start::kFailed;
    if (!free) return Start::kOtherObserver;

    // Subscribing comes before the stored count is read, so a change in between waits in the event
    // queue and is still counted.
    xcb_xfixes_select_selection_input(c_, session_.root(), atoms_.clipboard,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    // Changes made while no observer ran went uncounted: count one for them all.
    auto stored = session_.getProperty(session_.root(), atoms_.changes, false, 8);
    if (stored && stored->format == 32) {
      count_ = CountOf(static_cast<const std::uint8_t*>(xcb_get_property_value(stored.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(stored.get())))
                   .value_or(0);
    }
    raise();
    // The server ignores a claim with an outdated time without an error, so ownership is asked for
    // again.
    return session_.selectionOwner(atoms_.observerSelection) == session_.window()
               ? Start::kObserving
               : Start::kFailed;
  }

  // Until another observer takes over or the server goes away.
  void observe() {
    for (;;) {
      EventPtr event = session_.nextEvent(Clock::now() + 1h);
      if (session_.broken()) return;
      // The hour ran out without an event; that is no reason to stop.
      if (!event) continue;
      const std::uint8_t type = event->response_type & 0x7f;
      if (type == xfixesEvent_) {
        raise();
      } else if (type == XCB_SELECTION_REQUEST) {
        answer(*reinterpret_cast<const xcb_selection_request_event_t*>(event.get()));
      } else if (type == XCB_SELECTION_CLEAR) {
        return;
      }
    }
  }

 private:
  void raise() {
    ++count_;
    const auto words = Words(count_);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, session_.root(), atoms_.changes,
                        XCB_ATOM_INTEGER, 32, 2, words.data());
    // xcb buffers requests, and the loop may now wait for up to an hour, so the new value is sent
    // at once.
    xcb_flush(c_);
  }

  void answer(const xcb_selection_request_event_t& request) {
    // Old clients may leave the property None; the convention is to use the target's atom as the
    // property name.
    const xcb_atom_t property = request.property ? request.property : request.target;
    bool served = request.selection == atoms_.observerSelection;
    if (served && request.target == atoms_.changes) {
      const auto words = Words(count_);
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_INTEGER,
                          32, 2, words.data());
    } else if (served && request.target == atoms_.targets) {
      const xcb_atom_t targets[] = {atoms_.targets, atoms_.changes};
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                          2, targets);
    } else {
      served = false;
    }
    session_.answerRequest(request, served ? property : xcb_atom_t{XCB_ATOM_NONE});
  }

  XSession& session_;
  xcb_connection_t* c_;
  const Atoms& atoms_;
  std::uint8_t xfixesEvent_ = 0;
  std::int64_t count_ = 0;
};

std::optional<std::int64_t> AskObserver(XSession& session) {
  const Atoms& atoms = session.atoms();
  SelectionRead read =
      ReadSelection(session, atoms.observerSelection, atoms.changes, 64, {1s, Clock::now() + 1s});
  if (!read.data || read.data->format != 32) return std::nullopt;
  return CountOf(read.data->bytes.data(), read.data->bytes.size());
}

bool StartObserver() {
  return StartDetached(
      "clipboard-count",
      [](const std::function<void()>& ready) {
        auto session = XSession::open();
        if (!session) return;
        Observer observer(*session);
        switch (observer.start()) {
          case Observer::Start::kFailed:
            return;
          case Observer::Start::kOtherObserver:
            // An observer that was already there can answer just as well, so this counts as a
            // successful start.
            ready();
            return;
          case Observer::Start::kObserving:
            ready();
            observer.observe();
            return;
        }
      },
      3s);
}

}  // namespace

std::optional<std::int64_t> ReadChangeCount(XSession& session) {
  if (auto count = AskObserver(session)) return count;
  if (!StartObserver()) return std::nullopt;
  // Asked through the selection again, because the observer that now answers may be another
  // process than the one just started.
  return AskObserver(session);
}

}  // namespace orvelle::display_tool::x11
