#pragma once
// ISO 8601 internet date-times: YYYY-MM-DDThh:mm:ss, optional fractional seconds, then "Z" or an
// offset ±hh:mm.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace orvelle {

enum class FractionalSeconds { kRequired, kForbidden };

// Microseconds since the epoch in 64 bits hold every instant the form can name (years 0000 to
// 9999, shifted by an offset) with room to spare; the clock's nanoseconds overflow after the year
// 2262. Compare with InstantOf(now), never with a clock time directly: the common type of the two
// is nanoseconds again.
using InternetInstant = std::chrono::sys_time<std::chrono::microseconds>;

inline InternetInstant InstantOf(std::chrono::system_clock::time_point time) {
  return std::chrono::floor<std::chrono::microseconds>(time);
}

// The instant the text names, or nothing when it is not exactly that form (with the fraction
// required or forbidden as asked) or names no real date and time. Fraction digits past
// microseconds add nothing.
std::optional<InternetInstant> ParseInternetDateTime(std::string_view text,
                                                     FractionalSeconds fraction);

// The instant in UTC, e.g. 2024-05-01T12:00:00.250Z: with milliseconds (cut, not rounded) when
// the fraction is required, in whole seconds when it is forbidden. Pass a clock time through
// InstantOf. An instant outside the years 0000 to 9999 has no such text: its year is written as it
// is ("-0001", "10000"), which ParseInternetDateTime refuses.
std::string FormatInternetDateTime(InternetInstant time,
                                   FractionalSeconds fraction = FractionalSeconds::kRequired);

}  // namespace orvelle
