#pragma once
// Every failure inside the helper is one message; only the message reaches the wire.

#include <optional>
#include <string>
#include <string_view>

namespace orvelle::window_helper {

struct Failure {
  std::string message;
};

// A failure the helper raises itself (as opposed to one whose text comes from the platform).
inline Failure Error(std::string_view message) { return Failure{std::string(message)}; }

// The outcome of an operation without a value: nothing on success, else why it failed.
using Status = std::optional<Failure>;

}  // namespace orvelle::window_helper
