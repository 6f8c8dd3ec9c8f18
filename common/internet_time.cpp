/*
 * Converts between date-time text and an instant counted in microseconds. Parsing reads the first
 * 19 characters at fixed columns, then moves a cursor over the fraction and the zone, and succeeds
 * only if the cursor stops exactly at the end of the text. Formatting splits an instant into a UTC
 * day and a time of day and writes "Z" as the zone.
 */
#include "internet_time.h"

#include <cstdint>
#include <cstdio>

namespace orvelle {

namespace {

// Reads exactly `count` decimal digits at text[at].
std::optional<int> Digits(std::string_view text, std::size_t at, std::size_t count) {
  // Checked before any read, so a text that is too short gives nothing and callers need no length
  // check of their own.
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool At(std::string_view text, std::size_t at, char c) { return at < text.size() && text[at] == c; }

}  // namespace

std::optional<InternetInstant> ParseInternetDateTime(std::string_view text,
                                                     FractionalSeconds fraction) {
  using namespace std::chrono;
  auto year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
  auto hour = Digits(text, 11, 2), minute = Digits(text, 14, 2), second = Digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second || !At(text, 4, '-') ||
      !At(text, 7, '-') || !At(text, 10, 'T') || !At(text, 13, ':') || !At(text, 16, ':'))
    return std::nullopt;
  year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                      std::chrono::day(static_cast<unsigned>(*day))};
  // ok() refuses days such as 30 February; a leap second (:60) and 24:00 are refused too.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;

  std::size_t at = 19;
  microseconds subsecond{0};
  if (At(text, at, '.')) {
    if (fraction == FractionalSeconds::kForbidden) return std::nullopt;
    std::size_t digits = 0;
    // Microseconds that the next digit is worth: ".25" adds 200000 + 50000. After six digits the
    // division leaves 0, so further digits are consumed but add nothing.
    std::int64_t scale = 100'000;
    for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
      subsecond += microseconds((text[at] - '0') * scale);
      scale /= 10;
    }
    if (digits == 0) return std::nullopt;
  } else if (fraction == FractionalSeconds::kRequired) {
    return std::nullopt;
  }

  minutes offset{0};
  if (At(text, at, 'Z')) {
    ++at;
  } else if (At(text, at, '+') || At(text, at, '-')) {
    auto offsetHours = Digits(text, at + 1, 2), offsetMinutes = Digits(text, at + 4, 2);
    if (!offsetHours || !offsetMinutes || !At(text, at + 3, ':') || *offsetHours > 23 ||
        *offsetMinutes > 59)
      return std::nullopt;
    offset = hours(*offsetHours) + minutes(*offsetMinutes);
    // The cursor must still be on the sign here; only afterwards does it skip the six characters
    // of "+hh:mm".
    if (text[at] == '-') offset = -offset;
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;

  auto local = sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second);
  // Local time is ahead of UTC by the offset, so 12:00+02:00 becomes 10:00Z.
  return InternetInstant(local - offset) + subsecond;
}

std::string FormatInternetDateTime(InternetInstant time, FractionalSeconds fraction) {
  using namespace std::chrono;
  // Rounding down matters before 1970: one microsecond before the epoch becomes 23:59:59.999 of
  // the previous day, and the time of day is never negative.
  const auto sinceEpoch = floor<milliseconds>(time);
  const auto day = floor<days>(sinceEpoch);
  const year_month_day date(day);
  const hh_mm_ss clock(sinceEpoch - day);
  char text[48];  // room for any year that microseconds since the epoch reach
  int length = std::snprintf(
      text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
      static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
      static_cast<int>(clock.seconds().count()));
  if (fraction == FractionalSeconds::kRequired) {
    length += std::snprintf(text + length, sizeof text - length, ".%03d",
                            static_cast<int>(clock.subseconds().count()));
  }
  return std::string(text, length) + "Z";
}

}  // namespace orvelle
