#pragma once
// Whether a status file the worker rewrites is current: its updatedAt lies within 6 seconds of
// now, either way.

#include <chrono>
#include <optional>

#include <nlohmann/json.hpp>

namespace orvelle::connection_app {

// False for no object, no updatedAt string, or one that is not an internet date-time (with or
// without fractional seconds).
bool Fresh(const std::optional<nlohmann::json>& statusObject,
           std::chrono::system_clock::time_point now);

}  // namespace orvelle::connection_app
