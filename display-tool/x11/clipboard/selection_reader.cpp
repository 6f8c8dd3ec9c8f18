#include "selection_reader.h"

#include <algorithm>
#include <cstring>

namespace orvelle::display_tool::x11 {

namespace {

// xcb counts the value in bytes, whatever the format.
std::size_t ByteLength(const xcb_get_property_reply_t& reply) {
  return static_cast<std::size_t>(
      xcb_get_property_value_length(const_cast<xcb_get_property_reply_t*>(&reply)));
}

void Append(std::vector<std::uint8_t>& bytes, const xcb_get_property_reply_t& reply) {
  const auto* value = static_cast<const std::uint8_t*>(
      xcb_get_property_value(const_cast<xcb_get_property_reply_t*>(&reply)));
  bytes.insert(bytes.end(), value, value + ByteLength(reply));
}

SelectionRead TooLarge() { return {std::nullopt, ReadFailure::kTooLarge}; }

Clock::time_point NextDeadline(const ReadTimes& times) {
  return std::min(Clock::now() + times.timeout, times.end);
}

// The next chunk of an INCR transfer: a new value of the property.
bool WaitForChunk(XSession& session, const ReadTimes& times) {
  const xcb_window_t window = session.window();
  const xcb_atom_t property = session.atoms().transfer;
  return session.waitFor<xcb_property_notify_event_t>(
             XCB_PROPERTY_NOTIFY, NextDeadline(times), [&](const xcb_property_notify_event_t& e) {
               return e.window == window && e.atom == property && e.state == XCB_PROPERTY_NEW_VALUE;
             }) != nullptr;
}

// How much longer than the read a transfer that is not kept may run to its end: an owner left
// waiting for a reader that has gone may ignore its next reader (xclip does) or keep writing into a
// property that nobody reads.
constexpr auto kDrainGrace = std::chrono::seconds(1);

// Takes the rest of a transfer that is not kept (too long, or cut by the read's end), deleting
// each chunk unread, so that the owner reaches its end. An owner that has not finished by
// times.end plus the grace has its waiting chunk deleted all the same; its next one then finds
// the window of this one-shot process gone, which ends the transfer for the owner.
void Drain(XSession& session, const ReadTimes& times) {
  const xcb_window_t window = session.window();
  const xcb_atom_t property = session.atoms().transfer;
  const ReadTimes drain{times.timeout, std::max(times.end, Clock::now()) + kDrainGrace};
  for (;;) {
    if (!WaitForChunk(session, drain)) break;
    // At most 4 bytes come across; the empty chunk that ends the transfer is deleted by the read.
    auto chunk = session.getProperty(window, property, true, 0);
    if (!chunk) break;
    if (chunk->bytes_after == 0 && xcb_get_property_value_length(chunk.get()) == 0) return;
    xcb_delete_property(session.connection(), window, property);
  }
  xcb_delete_property(session.connection(), window, property);
  xcb_flush(session.connection());
}

SelectionRead DrainTooLarge(XSession& session, const ReadTimes& times) {
  Drain(session, times);
  return TooLarge();
}

// The chunks of an INCR transfer: each arrives as a new value of the property, which we delete to
// ask for the next; an empty chunk ends it.
SelectionRead ReadIncrementally(XSession& session, std::size_t sizeHint, std::size_t maxBytes,
                                const ReadTimes& times) {
  if (sizeHint > maxBytes) return DrainTooLarge(session, times);
  const xcb_window_t window = session.window();
  const xcb_atom_t property = session.atoms().transfer;
  SelectionData data;
  data.bytes.reserve(sizeHint);
  for (;;) {
    if (!WaitForChunk(session, times)) {
      Drain(session, times);
      return {};
    }
    auto chunk = session.getProperty(window, property, true, maxBytes - data.bytes.size() + 1);
    if (!chunk) return {};
    if (chunk->bytes_after > 0) {
      xcb_delete_property(session.connection(), window, property);
      return DrainTooLarge(session, times);
    }
    if (xcb_get_property_value_length(chunk.get()) == 0) return {std::move(data)};
    data.type = chunk->type;
    data.format = chunk->format;
    Append(data.bytes, *chunk);
    if (data.bytes.size() > maxBytes) return DrainTooLarge(session, times);
  }
}

}  // namespace

SelectionRead ReadSelection(XSession& session, xcb_atom_t selection, xcb_atom_t target,
                            std::size_t maxBytes, const ReadTimes& times) {
  // Once the read has ended, asking again would only start transfers that nobody takes.
  if (Clock::now() >= times.end) return {};
  xcb_connection_t* c = session.connection();
  const xcb_window_t window = session.window();
  const xcb_atom_t property = session.atoms().transfer;
  xcb_convert_selection(c, window, selection, target, property, XCB_CURRENT_TIME);
  auto notify = session.waitFor<xcb_selection_notify_event_t>(
      XCB_SELECTION_NOTIFY, NextDeadline(times), [&](const xcb_selection_notify_event_t& e) {
        return e.requestor == window && e.selection == selection && e.target == target;
      });
  if (!notify || notify->property == XCB_ATOM_NONE) return {};

  // Reading with delete also starts an INCR transfer, whose announcement is one 32-bit size.
  auto reply = session.getProperty(window, notify->property, true, maxBytes);
  if (!reply) return {};
  if (reply->type == session.atoms().incr) {
    std::uint32_t hint = 0;
    if (ByteLength(*reply) >= 4) std::memcpy(&hint, xcb_get_property_value(reply.get()), 4);
    return ReadIncrementally(session, hint, maxBytes, times);
  }
  if (reply->bytes_after > 0 || ByteLength(*reply) > maxBytes) {
    xcb_delete_property(c, window, notify->property);
    return TooLarge();
  }
  if (reply->type == XCB_ATOM_NONE) return {};
  SelectionData data{reply->type, reply->format, {}};
  Append(data.bytes, *reply);
  return {std::move(data)};
}

std::vector<xcb_atom_t> AtomsOf(const SelectionData& data) {
  std::vector<xcb_atom_t> atoms;
  if (data.format != 32) return atoms;
  atoms.resize(data.bytes.size() / 4);
  std::memcpy(atoms.data(), data.bytes.data(), atoms.size() * 4);
  return atoms;
}

}  // namespace orvelle::display_tool::x11
