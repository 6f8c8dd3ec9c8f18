#pragma once
// The support state file as the app reads it, and what a refresh derives from it without any
// window: the fingerprint that decides a rebuild, the unread operator messages and the title of
// the sharing panel's "Chat & files" button.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvelle::connection_app {

struct SupportMessage {
  std::optional<std::string> id;  // missing when not a string
  std::string from;               // empty when missing
  std::string text;               // empty when missing
};

struct SupportTransfer {
  std::string id;
  std::string direction;
  std::string state;
  std::optional<std::string> position;  // plain decimal; missing when not a number
  std::optional<std::string> size;
  std::string path;
  std::string error;
};

struct SupportState {
  std::int64_t notification = 0;
  std::vector<SupportMessage> messages;
  std::vector<SupportTransfer> transfers;
};

// The state object of "support/state.json" (the caller has checked that there is one). Members
// of the wrong type read as missing, so this never fails.
SupportState ReadSupportState(const std::optional<nlohmann::json>& object);

// The whole object as compact JSON with the keys of every object sorted: equal for the same
// content however the worker ordered or spaced it.
std::string SupportFingerprint(const nlohmann::json& object);

struct MessageCount {
  long unread = 0;
  bool anyNew = false;  // an operator message that no refresh had seen before
};

// Notes every operator message ("Gateway", with an id) in knownMessages, and also in readMessages
// while the window is the key window; both sets only grow.
MessageCount NoteOperatorMessages(const SupportState& state, bool windowIsKey,
                                  std::set<std::string>& knownMessages,
                                  std::set<std::string>& readMessages);

// "Chat & files (N)" while operator messages are unread, else "Chat & files".
std::string SupportButtonTitle(long unread);

}  // namespace orvelle::connection_app
