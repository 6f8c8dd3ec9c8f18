/*
 * Hands out clipboard content from a detached process. take() claims the selection and serve()
 * then runs the event loop, so take() has to succeed first. Requests pass through answer() to
 * provide(), which writes small content into the reader's property at once and queues larger
 * content as a transfer. Property deletions by the reader drive such a transfer on, chunk by
 * chunk. The list of transfers is shared by the handlers; it also decides how long the loop goes
 * on after the selection is lost.
 */
#include "selection_owner.h"

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <list>

#include "detached_process.h"

namespace orvelle::display_tool::x11 {

namespace {

using namespace std::chrono_literals;

// Readers that know no INCR still get content up to this size in one property.
constexpr std::size_t kIncrAbove = 256 * 1024;
// A reader that stops asking for chunks is given up after this long.
constexpr auto kTransferIdleLimit = 10s;

// One INCR transfer in progress, identified by window and property together. The bytes are a view
// of the offer's content, and offset counts those already handed over.
struct Transfer {
  xcb_window_t window;
  xcb_atom_t property;
  xcb_atom_t type;
  std::span<const std::uint8_t> bytes;
  std::size_t offset = 0;
  Clock::time_point lastActivity;
};

class ClipboardOwner {
 public:
  ClipboardOwner(XSession& session, std::vector<Offer> offers)
      : session_(session),
        c_(session.connection()),
        atoms_(session.atoms()),
        offers_(std::move(offers)),
        chunkBytes_(std::min(kIncrAbove, session.maximumRequestBytes() - 64)) {}

  bool take() {
    ownTime_ = session_.serverTime(Clock::now() + 2s);
    if (!ownTime_) return false;
    xcb_set_selection_owner(c_, session_.window(), atoms_.clipboard, ownTime_);
    // Setting the owner reports no refusal, so only asking back shows whether the claim took
    // effect.
    return session_.selectionOwner(atoms_.clipboard) == session_.window();
  }

  // Until the selection is lost and running transfers are done, or the server is gone.
  void serve() {
    // Losing the selection stops new answers, but readers halfway through a transfer still get the
    // rest.
    while (!(lost_ && transfers_.empty())) {
      EventPtr event = session_.nextEvent(nextDeadline());
      if (session_.broken()) return;
      if (event) handle(*event);
      dropIdleTransfers();
    }
    xcb_flush(c_);
  }

 private:
  void handle(const xcb_generic_event_t& event) {
    switch (event.response_type & 0x7f) {
      case 0:
        handleError(reinterpret_cast<const xcb_generic_error_t&>(event));
        break;
      case XCB_SELECTION_REQUEST:
        answer(reinterpret_cast<const xcb_selection_request_event_t&>(event));
        break;
      case XCB_SELECTION_CLEAR:
        if (reinterpret_cast<const xcb_selection_clear_event_t&>(event).selection ==
            atoms_.clipboard) {
          lost_ = true;
        }
        break;
      case XCB_PROPERTY_NOTIFY:
        continueTransfer(reinterpret_cast<const xcb_property_notify_event_t&>(event));
        break;
      case XCB_DESTROY_NOTIFY:
        endTransfers(reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window);
        break;
    }
  }

  void answer(const xcb_selection_request_event_t& request) {
    xcb_atom_t property = request.property ? request.property : request.target;
    bool served = false;
    // A request dated before this owner took the selection was meant for an earlier one and is
    // refused; CurrentTime carries no date and is accepted.
    if (request.selection == atoms_.clipboard && !lost_ &&
        (request.time == XCB_CURRENT_TIME || request.time >= ownTime_)) {
      served = request.target == atoms_.multiple
                   ? provideMultiple(request.requestor, property)
                   : provide(request.target, request.requestor, property);
    }
    session_.answerRequest(request, served ? property : xcb_atom_t{XCB_ATOM_NONE});
  }

  bool provide(xcb_atom_t target, xcb_window_t requestor, xcb_atom_t property) {
    if (target == atoms_.targets) {
      std::vector<xcb_atom_t> targets{atoms_.targets, atoms_.timestamp, atoms_.multiple};
      for (const Offer& offer : offers_) targets.push_back(offer.target);
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32,
                          static_cast<std::uint32_t>(targets.size()), targets.data());
      return true;
    }
    if (target == atoms_.timestamp) {
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER, 32, 1,
                          &ownTime_);
      return true;
    }
    auto offer = std::find_if(offers_.begin(), offers_.end(),
                              [&](const Offer& o) { return o.target == target; });
    if (offer == offers_.end()) return false;
    if (offer->bytes.size() <= chunkBytes_) {
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, property, offer->type, 8,
                          static_cast<std::uint32_t>(offer->bytes.size()), offer->bytes.data());
      return true;
    }
    startTransfer(requestor, property, *offer);
    return true;
  }

  // MULTIPLE names (target, property) pairs in its property; a pair that cannot be served gets
  // None as its property.
  bool provideMultiple(xcb_window_t requestor, xcb_atom_t property) {
    auto reply = session_.getProperty(requestor, property, false, 64 * 1024);
    if (!reply || reply->format != 32) return false;
    auto* items = static_cast<xcb_atom_t*>(xcb_get_property_value(reply.get()));
    std::vector<xcb_atom_t> pairs(items, items + xcb_get_property_value_length(reply.get()) / 4);
    for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
      if (pairs[i] == atoms_.multiple || !pairs[i + 1] ||
          !provide(pairs[i], requestor, pairs[i + 1])) {
        pairs[i + 1] = XCB_ATOM_NONE;
      }
    }
    // The pairs go back into the same property, so that the reader sees which conversions failed.
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, property, reply->type, 32,
                        static_cast<std::uint32_t>(pairs.size()), pairs.data());
    return true;
  }

  // INCR: announce the size, then hand one chunk each time the reader deletes the property, and
  // end with an empty chunk.
  void startTransfer(xcb_window_t requestor, xcb_atom_t property, const Offer& offer) {
    // This order matters: ending an older transfer on the same property can clear the window's
    // event mask, so watching starts after it, and before the announcement whose deletion asks for
    // the first chunk.
    endTransfer(requestor, property);
    watch(requestor, true);
    const auto size = static_cast<std::uint32_t>(offer.bytes.size());
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, property, atoms_.incr, 32, 1, &size);
    transfers_.push_back({requestor, property, offer.type, offer.bytes, 0, Clock::now()});
  }

  void continueTransfer(const xcb_property_notify_event_t& event) {
    // Writing a chunk raises a property event too; only a deletion means that the reader is ready
    // for more.
    if (event.state != XCB_PROPERTY_DELETE) return;
    auto transfer = find(event.window, event.atom);
    if (transfer == transfers_.end()) return;
    // With 256 KiB chunks, 600 KiB go out as 256, 256, 88 and 0; the last length comes from offset
    // having reached the size, and ends the transfer.
    const std::size_t length = std::min(chunkBytes_, transfer->bytes.size() - transfer->offset);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, transfer->window, transfer->property,
                        transfer->type, 8, static_cast<std::uint32_t>(length),
                        transfer->bytes.data() + transfer->offset);
    xcb_flush(c_);
    transfer->lastActivity = Clock::now();
    if (length == 0) {
      endTransfer(transfer->window, transfer->property);
      return;
    }
    transfer->offset += length;
  }

  std::list<Transfer>::iterator find(xcb_window_t window, xcb_atom_t property) {
    return std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
      return t.window == window && t.property == property;
    });
  }

  void endTransfer(xcb_window_t window, xcb_atom_t property) {
    auto transfer = find(window, property);
    if (transfer == transfers_.end()) return;
    transfers_.erase(transfer);
    // One window may have several transfers, as after a MULTIPLE request, so it is watched until
    // its last one ends.
    if (std::none_of(transfers_.begin(), transfers_.end(),
                     [&](const Transfer& t) { return t.window == window; })) {
      watch(window, false);
    }
  }

  // Used when the window no longer exists, so unlike in endTransfer there is no event mask to
  // clear.
  void endTransfers(xcb_window_t window) {
    transfers_.remove_if([&](const Transfer& t) { return t.window == window; });
  }

  void watch(xcb_window_t window, bool on) {
    const std::uint32_t mask =
        on ? XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY : 0;
    xcb_change_window_attributes(c_, window, XCB_CW_EVENT_MASK, &mask);
  }

  void handleError(const xcb_generic_error_t& error) {
    // A reader's window that vanished mid-transfer.
    if (error.error_code == XCB_WINDOW) endTransfers(error.resource_id);
  }

  void dropIdleTransfers() {
    const auto now = Clock::now();
    // Collected first, because endTransfer erases from the list being walked.
    std::vector<std::pair<xcb_window_t, xcb_atom_t>> idle;
    for (const Transfer& t : transfers_) {
      if (now - t.lastActivity > kTransferIdleLimit) idle.emplace_back(t.window, t.property);
    }
    for (auto [window, property] : idle) endTransfer(window, property);
  }

  Clock::time_point nextDeadline() const {
    auto deadline = Clock::now() + kTransferIdleLimit;
    for (const Transfer& t : transfers_) {
      // The extra 10 ms make the wake-up fall past the limit, which the idle check needs to be
      // exceeded and not just reached: activity at 0 s gives a deadline of 10.01 s.
      deadline = std::min(deadline, t.lastActivity + kTransferIdleLimit + 10ms);
    }
    return deadline;
  }

  XSession& session_;
  xcb_connection_t* c_;
  const Atoms& atoms_;
  std::vector<Offer> offers_;
  // Both the limit for a single-property answer and the size of an INCR chunk. The 64 bytes taken
  // off the server's maximum leave room for the request's own header: a maximum of 100000 bytes
  // gives chunks of 99936.
  const std::size_t chunkBytes_;
  xcb_timestamp_t ownTime_ = 0;
  bool lost_ = false;
  std::list<Transfer> transfers_;
};

}  // namespace

bool OwnClipboard(const OffersFor& offers) {
  // The owner starts as a copy of this process and keeps whatever is resident at the fork, for as
  // long as it owns the clipboard: memory freed but still held by the allocator goes back first.
  ::malloc_trim(0);
  return StartDetached(
      "clipboard-owner",
      [&offers](const std::function<void()>& ready) {
        auto session = XSession::open();
        if (!session) return;
        ClipboardOwner owner(*session, offers(session->atoms()));
        if (!owner.take()) return;
        // Reported only once the selection is held, and before serve(), which can run for as long
        // as the clipboard is owned.
        ready();
        owner.serve();
      },
      5s);
}

}  // namespace orvelle::display_tool::x11
