#include "support_state.h"

#include <algorithm>

#include <uuid.h>

namespace orvelle::demo {

namespace {

constexpr std::int64_t kStepsPerTransfer = 15;

std::int64_t Integer(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

void Changed(nlohmann::json& state) { state["notification"] = Integer(state, "notification") + 1; }

std::string Text(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool IsOne(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && ((it->is_number() && *it == 1) || (it->is_boolean() && *it == true));
}

nlohmann::json* TransferWithId(nlohmann::json& state, const std::string& id) {
  for (nlohmann::json& transfer : state["transfers"])
    if (transfer.is_object() && Text(transfer, "id") == id) return &transfer;
  return nullptr;
}

}  // namespace

nlohmann::json EmptySupportState() {
  return {{"notification", 0},
          {"messages", nlohmann::json::array()},
          {"transfers", nlohmann::json::array()}};
}

nlohmann::json SupportStateFrom(nlohmann::json object) {
  if (!object.is_object()) return EmptySupportState();
  for (const char* list : {"messages", "transfers"})
    if (!object[list].is_array()) object[list] = nlohmann::json::array();
  if (!object["notification"].is_number_integer()) object["notification"] = 0;
  return object;
}

void AddMessage(nlohmann::json& state, const std::string& from, const std::string& text) {
  state["messages"].push_back({{"id", RandomUuid()}, {"from", from}, {"text", text}});
  Changed(state);
}

std::string AddTransferRequest(nlohmann::json& state, const std::string& direction,
                               const std::string& path, std::int64_t size) {
  std::string id = RandomUuid();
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
  if (action == "chat") {
    if (!command.contains("text") || !command["text"].is_string()) return false;
    AddMessage(state, personName, command["text"]);
    return true;
  }
  nlohmann::json* transfer = TransferWithId(state, Text(command, "id"));
  if (!transfer) return false;
  const std::string current = Text(*transfer, "state");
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
    AddTransferRequest(state, Text(request, "direction"), request["path"],
                       Integer(request, "size"));
    return true;
  }
  return false;
}

bool AdvanceTransfers(nlohmann::json& state) {
  bool moved = false;
  for (nlohmann::json& transfer : state["transfers"]) {
    if (!transfer.is_object()) continue;
    if (Text(transfer, "state") != "allowed" || Text(transfer, "direction") == "browse") continue;
    const std::int64_t size = std::max<std::int64_t>(Integer(transfer, "size"), 0);
    const std::int64_t step = std::max<std::int64_t>(size / kStepsPerTransfer, 1);
    const std::int64_t position = std::min(size, Integer(transfer, "position") + step);
    transfer["position"] = position;
    if (position >= size) transfer["state"] = "done";
    moved = true;
  }
  if (moved) Changed(state);
  return moved;
}

}  // namespace orvelle::demo
