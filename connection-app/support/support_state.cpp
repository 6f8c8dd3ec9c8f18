/*
 * Reads the support state leniently into plain structs and derives from it what a refresh needs.
 * The caller owns the two sets of message ids and passes them in on each refresh; they are the
 * only memory between calls, and new and unread messages are worked out from them.
 */
#include "support_state.h"

#include <cmath>

#include <json_io.h>

#include "json_members.h"

namespace orvelle::connection_app {

namespace {

std::string Text(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Integers in plain decimal; a fractional number as the worker wrote it.
std::optional<std::string> Number(const nlohmann::json& object, const char* key) {
  // A whole float loses its fraction, so 5.0 becomes "5", while 2.5 stays "2.5". The 1e18 bound
  // keeps the cast within the range of long long; larger values keep their JSON form.
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  if (it->is_number_float()) {
    double value = it->get<double>();
    if (value == std::trunc(value) && std::fabs(value) < 1e18)
      return std::to_string(static_cast<long long>(value));
  }
  return it->dump();
}

const nlohmann::json& List(const nlohmann::json& object, const char* key) {
  // The function returns a reference, so the fallback must outlive the call; a local array would
  // leave the caller's loop with a dangling one.
  static const nlohmann::json empty = nlohmann::json::array();
  auto it = object.find(key);
  return it != object.end() && it->is_array() ? *it : empty;
}

}  // namespace

SupportState ReadSupportState(const std::optional<nlohmann::json>& object) {
  SupportState state;
  if (!object) return state;
  state.notification = IntegerMember(object, "notification");
  for (const nlohmann::json& item : List(*object, "messages")) {
    // An entry that isn't an object is dropped, but an object with missing members still makes a
    // row with empty texts.
    if (!item.is_object()) continue;
    SupportMessage message{std::nullopt, Text(item, "from"), Text(item, "text")};
    auto id = item.find("id");
    // The id stays optional instead of becoming empty text, because NoteOperatorMessages skips
    // messages that have none.
    if (id != item.end() && id->is_string()) message.id = id->get<std::string>();
    state.messages.push_back(std::move(message));
  }
  for (const nlohmann::json& item : List(*object, "transfers")) {
    if (!item.is_object()) continue;
    state.transfers.push_back({Text(item, "id"), Text(item, "direction"), Text(item, "state"),
                               Number(item, "position"), Number(item, "size"), Text(item, "path"),
                               Text(item, "error")});
  }
  return state;
}

std::string SupportFingerprint(const nlohmann::json& object) {
  // nlohmann's objects keep their keys sorted, so the compact text is already canonical.
  return CompactJson(object);
}

MessageCount NoteOperatorMessages(const SupportState& state, bool windowIsKey,
                                  std::set<std::string>& knownMessages,
                                  std::set<std::string>& readMessages) {
  MessageCount count;
  for (const SupportMessage& message : state.messages) {
    // An operator message without an id cannot be remembered, so it is neither counted nor
    // alerted; it still shows in the history.
    if (message.from != "Gateway" || !message.id) continue;
    // insert reports whether the id was added, so one call both tests and remembers it. An id
    // repeated in the list is new once, yet counts as unread each time it appears.
    const bool known = !knownMessages.insert(*message.id).second;
    // This comes before the unread test, so a refresh with the window active counts nothing as
    // unread. With the window inactive, "a" already read and "b" just arrived, the result is
    // anyNew true and unread 1.
    if (windowIsKey) readMessages.insert(*message.id);
    if (!known) count.anyNew = true;
    if (!readMessages.count(*message.id)) ++count.unread;
  }
  return count;
}

std::string SupportButtonTitle(long unread) {
  return unread > 0 ? "Chat & files (" + std::to_string(unread) + ")" : "Chat & files";
}

}  // namespace orvelle::connection_app
