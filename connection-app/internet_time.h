#pragma once
// ISO 8601 internet date-times as the worker writes them: YYYY-MM-DDThh:mm:ss, optional fractional
// seconds, then "Z" or an offset ±hh:mm.

#include <chrono>
#include <optional>
#include <string_view>

namespace orvelle::connection_app {

enum class FractionalSeconds { kRequired, kForbidden };

// Microseconds hold every instant the form can name (years 0000 to 9999, shifted by an offset) with
// room to spare; the clock's nanoseconds overflow after the year 2262. Compare with InstantOf(now),
// never with a clock time directly: the common type of the two is nanoseconds again.
using InternetInstant = std::chrono::sys_time<std::chrono::microseconds>;

inline InternetInstant InstantOf(std::chrono::system_clock::time_point time) {
  return std::chrono::floor<std::chrono::microseconds>(time);
}

// The instant the text names, or nothing when it is not exactly that form (with the fraction
// required or forbidden as asked) or names no real date and time. Fraction digits past
// microseconds add nothing.
std::optional<InternetInstant> ParseInternetDateTime(std::string_view text,
                                                     FractionalSeconds fraction);

}  // namespace orvelle::connection_app
