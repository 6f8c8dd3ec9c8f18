#pragma once
// The worker's side of the support channel as plain data: the state object that it mirrors into
// "support/state.json" (notification, messages, transfers) and the operations that change it.
// Every operation that changes the state raises notification by one and returns true.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace orvelle::demo {

// The operator's sender name, the one the app counts and alerts on.
inline constexpr const char* kOperator = "Gateway";

// An empty conversation without transfers.
nlohmann::json EmptySupportState();

// The state as read back from a file: missing or mistyped lists become empty, so the
// operations below can rely on them.
nlohmann::json SupportStateFrom(nlohmann::json object);

// Appends a message with a new id.
void AddMessage(nlohmann::json& state, const std::string& from, const std::string& text);

// Adds a pending request ("browse", "upload" = gateway to computer, anything else = computer to
// gateway) for path with size bytes; returns the new transfer's id.
std::string AddTransferRequest(nlohmann::json& state, const std::string& direction,
                               const std::string& path, std::int64_t size);

// Follows one command file of the app: "chat" appends the person's message under personName,
// "decision" moves a pending transfer to "allowed" (allow 1) or "declined", "cancel" moves an
// allowed one to "cancelled". False when the command changes nothing (unknown, malformed, or for
// a transfer not in the state it needs).
bool ApplyCommand(nlohmann::json& state, const nlohmann::json& command,
                  const std::string& personName);

// Follows one request of the pretend operator: {"action":"message","text":...} or
// {"action":"request","direction":...,"path":...,"size":N}. False when it is not one of them.
bool ApplyOperatorRequest(nlohmann::json& state, const nlohmann::json& request);

// Moves every allowed file transfer on by a fifteenth of its size (so one takes about 15 steps)
// and marks it "done" once complete. Browsing stays allowed until it is stopped. False when
// nothing moved.
bool AdvanceTransfers(nlohmann::json& state);

}  // namespace orvelle::demo
