#pragma once
// ISO 8601 internet date-times as the worker writes them: YYYY-MM-DDThh:mm:ss, optional fractional
// seconds, then "Z" or an offset ±hh:mm.

#include <chrono>
#include <optional>
#include <string_view>

namespace orvelle::connection_app {

enum class FractionalSeconds { kRequired, kForbidden };

// The instant the text names, or nothing when it is not exactly that form (with the fraction
// required or forbidden as asked) or names no real date and time.
std::optional<std::chrono::system_clock::time_point> ParseInternetDateTime(
    std::string_view text, FractionalSeconds fraction);

}  // namespace orvelle::connection_app
