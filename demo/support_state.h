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
// The value of a transfer's "movedBy" when its operator moves the bytes and reports them.
inline constexpr const char* kMovedByOperator = "operator";

// An empty conversation without transfers.
nlohmann::json EmptySupportState();

// The state as read back from a file: missing or mistyped lists become empty, so the
// operations below can rely on them.
nlohmann::json SupportStateFrom(nlohmann::json object);

// Appends a message with a new id.
void AddMessage(nlohmann::json& state, const std::string& from, const std::string& text);

// Adds a pending request ("browse", "upload" = gateway to computer, anything else = computer to
// gateway) for path with size bytes, under id (a new one when empty); returns the transfer's id.
std::string AddTransferRequest(nlohmann::json& state, const std::string& direction,
                               const std::string& path, std::int64_t size, std::string id = "");

// Follows one command file of the app: "chat" appends the person's message under personName,
// "decision" moves a pending transfer to "allowed" (allow 1) or "declined", "cancel" moves an
// allowed one to "cancelled". False when the command changes nothing (unknown, malformed, or for
// a transfer not in the state it needs).
bool ApplyCommand(nlohmann::json& state, const nlohmann::json& command,
                  const std::string& personName);

// Follows one request of an operator:
//   {"action":"message","text":...}
//   {"action":"request","direction":...,"path":...,"size":N}, optionally with the operator's own
//     "id" (one not yet in the state) and "movedBy":"operator" when the operator moves the bytes
//     itself and reports them with "progress" (kept in the transfer, so that it is not pretended)
//   {"action":"progress","id":...,"position":N} for an allowed transfer moved by the operator,
//     optionally with "size", and "state" "done", "failed" (with "error") or "cancelled" (the
//     operator gave it up) when it has ended;
//     "done" also ends one that was cancelled while its last bytes were put in place.
// False when it is none of them or changes nothing.
bool ApplyOperatorRequest(nlohmann::json& state, const nlohmann::json& request);

// Moves every allowed file transfer that no operator moves on by a fifteenth of its size (so one
// takes about 15 steps) and marks it "done" once complete. Browsing stays allowed until it is
// stopped. False when nothing moved.
bool AdvanceTransfers(nlohmann::json& state);

}  // namespace orvelle::demo
