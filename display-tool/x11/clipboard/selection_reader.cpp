#include "selection_reader.h"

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

// The chunks of an INCR transfer: each arrives as a new value of the property, which we delete to
// ask for the next; an empty chunk ends it.
SelectionRead ReadIncrementally(XSession& session, std::size_t sizeHint, std::size_t maxBytes,
                                std::chrono::milliseconds timeout) {
  if (sizeHint > maxBytes) return TooLarge();
  const xcb_window_t window = session.window();
  const xcb_atom_t property = session.atoms().transfer;
  SelectionData data;
  data.bytes.reserve(sizeHint);
  for (;;) {
    auto notify = session.waitFor<xcb_property_notify_event_t>(
        XCB_PROPERTY_NOTIFY, Clock::now() + timeout, [&](const xcb_property_notify_event_t& e) {
          return e.window == window && e.atom == property && e.state == XCB_PROPERTY_NEW_VALUE;
        });
    if (!notify) return {};
    auto chunk = session.getProperty(window, property, true, maxBytes - data.bytes.size() + 1);
    if (!chunk) return {};
    if (chunk->bytes_after > 0) return TooLarge();
    if (xcb_get_property_value_length(chunk.get()) == 0) return {std::move(data)};
    data.type = chunk->type;
    data.format = chunk->format;
    Append(data.bytes, *chunk);
    if (data.bytes.size() > maxBytes) return TooLarge();
  }
}

}  // namespace

SelectionRead ReadSelection(XSession& session, xcb_atom_t selection, xcb_atom_t target,
                            std::size_t maxBytes, std::chrono::milliseconds timeout) {
  xcb_connection_t* c = session.connection();
  const xcb_window_t window = session.window();
  const xcb_atom_t property = session.atoms().transfer;
  xcb_convert_selection(c, window, selection, target, property, XCB_CURRENT_TIME);
  auto notify = session.waitFor<xcb_selection_notify_event_t>(
      XCB_SELECTION_NOTIFY, Clock::now() + timeout, [&](const xcb_selection_notify_event_t& e) {
        return e.requestor == window && e.selection == selection && e.target == target;
      });
  if (!notify || notify->property == XCB_ATOM_NONE) return {};

  // Reading with delete also starts an INCR transfer, whose announcement is one 32-bit size.
  auto reply = session.getProperty(window, notify->property, true, maxBytes);
  if (!reply) return {};
  if (reply->type == session.atoms().incr) {
    std::uint32_t hint = 0;
    if (ByteLength(*reply) >= 4) std::memcpy(&hint, xcb_get_property_value(reply.get()), 4);
    return ReadIncrementally(session, hint, maxBytes, timeout);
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
