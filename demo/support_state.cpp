/*
 * Keeps the support conversation and its transfers in one JSON object that the caller owns and
 * passes to each operation. App commands and operator requests are checked against a transfer's
 * current state before they change it, and AdvanceTransfers moves the allowed ones that no
 * operator moves. A change raises "notification", which lets a reader notice it. The object should
 * come from EmptySupportState or SupportStateFrom, because the operations expect both lists to be
 * arrays.
 */
#include "support_state.h"

#include <algorithm>

#include <uuid.h>

namespace orvelle::demo {

namespace {

// AdvanceTransfers divides the size by this to get its step.
constexpr std::int64_t kStepsPerTransfer = 15;

// A missing key and a value of another type both read as 0, so input from a file cannot make the
// conversion throw.
std::int64_t Integer(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

void Changed(nlohmann::json& state) { state["notification"] = Integer(state, "notification") + 1; }

std::string Text(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Takes the number 1 as well as true; text such as "1" does not count.
bool IsOne(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && ((it->is_number() && *it == 1) || (it->is_boolean() && *it == true));
}

// The pointer leads into the transfers array, so it must not be used after a transfer has been
// added, which can move the elements.
nlohmann::json* TransferWithId(nlohmann::json& state, const std::string& id) {
  for (nlohmann::json& transfer : state["transfers"])
    if (transfer.is_object() && Text(transfer, "id") == id) return &transfer;
  return nullptr;
}

// Only the operator that moves a transfer reports on it, and only while the person allows it: a
// transfer that was cancelled or has ended stays as it is. The one exception is "done" after a
// cancel: the operator saw the transfer still allowed when it put the file in place, so the cancel
// came too late and the state must say where the bytes are.
bool ApplyProgress(nlohmann::json& state, const nlohmann::json& request) {
  nlohmann::json* transfer = TransferWithId(state, Text(request, "id"));
  if (!transfer || Text(*transfer, "movedBy") != kMovedByOperator) return false;
  const std::string current = Text(*transfer, "state");
  const std::string ended = Text(request, "state");
  if (current != "allowed" && !(current == "cancelled" && ended == "done")) return false;
  // Kept for the comparison at the end: a report that repeats known values must not raise
  // notification.
  const nlohmann::json before = *transfer;
  // Size goes first because the position is clamped to it: with size 3000 in the same report,
  // position 5000 becomes 3000.
  if (request.contains("size") && request["size"].is_number_integer())
    (*transfer)["size"] = std::max<std::int64_t>(request["size"].get<std::int64_t>(), 0);
  if (request.contains("position") && request["position"].is_number_integer())
    (*transfer)["position"] = std::clamp<std::int64_t>(request["position"].get<std::int64_t>(), 0,
                                                       Integer(*transfer, "size"));
  // Other values of "state" are ignored, so a report cannot set a transfer back to "pending" or
  // "allowed".
  if (ended == "done" || ended == "failed" || ended == "cancelled") {
    (*transfer)["state"] = ended;
    if (request.contains("error") && request["error"].is_string())
      (*transfer)["error"] = request["error"];
  }
  if (*transfer == before) return false;
  Changed(state);
  return true;
}

}  // namespace

nlohmann::json EmptySupportState() {
  return {{"notification", 0},
          {"messages", nlohmann::json::array()},
          {"transfers", nlohmann::json::array()}};
}

nlohmann::json SupportStateFrom(nlohmann::json object) {
  // Has to come before the lookups, since looking up a key in an array or a number throws.
  if (!object.is_object()) return EmptySupportState();
  // Looking up a missing key inserts null, which is no array, so missing and mistyped lists take
  // the same path.
  for (const char* list : {"messages", "transfers"})
    if (!object[list].is_array()) object[list] = nlohmann::json::array();
  if (!object["notification"].is_number_integer()) object["notification"] = 0;
  return object;
}

void AddMessage(nlohmann::json& state, const std::string& from, const std::string& text) {
  state["messages"].push_back({{"id", RandomUuid()}, {"from", from}, {"text", text}});
  Changed(state);
}

// Does not look for a duplicate id; ApplyOperatorRequest does that before it calls this.
std::string AddTransferRequest(nlohmann::json& state, const std::string& direction,
                               const std::string& path, std::int64_t size, std::string id) {
  if (id.empty()) id = RandomUuid();
  state["transfers"].push_back({{"id", id},
                                {"direction", direction},
                                {"state", "pending"},
                                {"position", 0},
                                {"size", size},
                                {"path", path}});
  Changed(state);
  return id;
}

bool ApplyCommand(nlohmann::json& state, const nlohmann::json& command,
                  const std::string& personName) {
  const std::string action = Text(command, "action");
  // Chat is handled before the lookup because it refers to no transfer.
  if (action == "chat") {
    if (!command.contains("text") || !command["text"].is_string()) return false;
    AddMessage(state, personName, command["text"]);
    return true;
  }
  nlohmann::json* transfer = TransferWithId(state, Text(command, "id"));
  if (!transfer) return false;
  const std::string current = Text(*transfer, "state");
  // Each step needs one exact state, so a second decision or a cancel of a pending transfer
  // changes nothing. A decision without "allow" declines.
  if (action == "decision" && current == "pending") {
    (*transfer)["state"] = IsOne(command, "allow") ? "allowed" : "declined";
  } else if (action == "cancel" && current == "allowed") {
    (*transfer)["state"] = "cancelled";
  } else {
    return false;
  }
  Changed(state);
  return true;
}

bool ApplyOperatorRequest(nlohmann::json& state, const nlohmann::json& request) {
  const std::string action = Text(request, "action");
  if (action == "message" && request.contains("text") && request["text"].is_string()) {
    AddMessage(state, kOperator, request["text"]);
    return true;
  }
  if (action == "request" && request.contains("path") && request["path"].is_string()) {
    const std::string id = Text(request, "id");
    // The app decides by id, so one id must never name two requests.
    if (!id.empty() && TransferWithId(state, id)) return false;
    std::string added = AddTransferRequest(state, Text(request, "direction"), request["path"],
                                           Integer(request, "size"), id);
    // AddTransferRequest returns an id, not a pointer, so the new entry is looked up again. The
    // mark keeps AdvanceTransfers away from it and lets ApplyProgress accept reports on it.
    if (Text(request, "movedBy") == kMovedByOperator)
      (*TransferWithId(state, added))["movedBy"] = kMovedByOperator;
    return true;
  }
  if (action == "progress") return ApplyProgress(state, request);
  return false;
}

bool AdvanceTransfers(nlohmann::json& state) {
  bool moved = false;
  for (nlohmann::json& transfer : state["transfers"]) {
    if (!transfer.is_object()) continue;
    if (Text(transfer, "state") != "allowed" || Text(transfer, "direction") == "browse" ||
        Text(transfer, "movedBy") == kMovedByOperator)
      continue;
    // A negative size counts as 0, and such a transfer is done on its first step.
    const std::int64_t size = std::max<std::int64_t>(Integer(transfer, "size"), 0);
    // Size 3000 gives steps of 200 and ends after 15 calls. Size 100 gives 6, so 16 calls reach 96
    // and the 17th is cut to 100. The minimum of 1 lets sizes below 15 move at all.
    const std::int64_t step = std::max<std::int64_t>(size / kStepsPerTransfer, 1);
    const std::int64_t position = std::min(size, Integer(transfer, "position") + step);
    transfer["position"] = position;
    if (position >= size) transfer["state"] = "done";
    moved = true;
  }
  // One raise covers all the transfers moved in this call.
  if (moved) Changed(state);
  return moved;
}

}  // namespace orvelle::demo
