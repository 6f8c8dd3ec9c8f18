/*
 * Checks the date-time parser and formatter against fixed tables, then together on the current
 * time. Both work with InternetInstant, which reaches beyond the years the system clock can hold,
 * so the cases go to both ends of years 0 to 9999. FractionalSeconds chooses between two strict
 * forms: the parser refuses a missing or an unwanted fraction accordingly, and the formatter
 * writes three digits or none.
 */
#include "internet_time.h"

#include <gtest/gtest.h>

namespace orvelle {
namespace {

using namespace std::chrono;

constexpr auto kRequired = FractionalSeconds::kRequired;
constexpr auto kForbidden = FractionalSeconds::kForbidden;

// Adds in InternetInstant rather than in the clock's own time point, so that years 0 and 9999 fit.
InternetInstant At(year_month_day date, microseconds sinceMidnight) {
  return InternetInstant(sys_days(date)) + sinceMidnight;
}

// Expected values are in UTC, that is the local time minus the offset: 12:00 at -05:30 is 12:00 +
// 5:30 = 17:30, and 00:30 at +01:00 is 23:30 of the day before. nullopt marks text that must be
// refused; many of those rows differ from a valid one in a single spot, so one particular check
// has to catch them.
TEST(ParseInternetDateTime, Table) {
  struct Row {
    const char* name;
    const char* text;
    FractionalSeconds fraction;
    std::optional<InternetInstant> expected;
  } rows[] = {
      {"milliseconds in UTC", "2024-05-01T12:00:00.250Z", kRequired,
       At(2024y / 5 / 1, 12h + 250ms)},
      {"one fraction digit", "2024-05-01T12:00:00.5Z", kRequired, At(2024y / 5 / 1, 12h + 500ms)},
      {"digits past microseconds add nothing", "2024-05-01T12:00:00.123456789Z", kRequired,
       At(2024y / 5 / 1, 12h + 123456us)},
      {"whole seconds where the fraction is forbidden", "2024-05-01T12:00:07Z", kForbidden,
       At(2024y / 5 / 1, 12h + 7s)},
      {"a positive offset is ahead of UTC", "2024-05-01T12:00:00.000+02:00", kRequired,
       At(2024y / 5 / 1, 10h)},
      {"a negative offset is behind UTC", "2024-05-01T12:00:00-05:30", kForbidden,
       At(2024y / 5 / 1, 17h + 30min)},
      {"an offset crosses midnight", "2024-01-01T00:30:00.0+01:00", kRequired,
       At(2023y / 12 / 31, 23h + 30min)},
      {"leap day", "2024-02-29T00:00:00Z", kForbidden, At(2024y / 2 / 29, 0s)},
      {"the latest instant the form names", "9999-12-31T23:59:59.999999-23:59", kRequired,
       At(9999y / 12 / 31, 23h + 59min + 59s + 999999us) + 23h + 59min},
      {"the earliest instant the form names", "0000-01-01T00:00:00.0+23:59", kRequired,
       At(0y / 1 / 1, 0s) - 23h - 59min},

      {"fraction missing where required", "2024-05-01T12:00:00Z", kRequired, std::nullopt},
      {"fraction present where forbidden", "2024-05-01T12:00:00.250Z", kForbidden, std::nullopt},
      {"a point without digits", "2024-05-01T12:00:00.Z", kRequired, std::nullopt},
      {"no zone", "2024-05-01T12:00:00.250", kRequired, std::nullopt},
      {"lower-case z", "2024-05-01T12:00:00.250z", kRequired, std::nullopt},
      {"lower-case t", "2024-05-01t12:00:00.250Z", kRequired, std::nullopt},
      {"a space for the T", "2024-05-01 12:00:00.250Z", kRequired, std::nullopt},
      {"trailing text", "2024-05-01T12:00:00.250Z ", kRequired, std::nullopt},
      {"leading space", " 2024-05-01T12:00:00.250Z", kRequired, std::nullopt},
      {"two-digit year", "24-05-01T12:00:00.250Z", kRequired, std::nullopt},
      {"five-digit year", "20240-05-01T12:00:00.250Z", kRequired, std::nullopt},
      {"no such day", "2023-02-29T12:00:00.250Z", kRequired, std::nullopt},
      {"month 13", "2024-13-01T12:00:00.250Z", kRequired, std::nullopt},
      {"day 0", "2024-05-00T12:00:00.250Z", kRequired, std::nullopt},
      {"hour 24", "2024-05-01T24:00:00.250Z", kRequired, std::nullopt},
      {"minute 60", "2024-05-01T12:60:00.250Z", kRequired, std::nullopt},
      {"second 60", "2024-05-01T12:00:60.250Z", kRequired, std::nullopt},
      {"offset hour 24", "2024-05-01T12:00:00.250+24:00", kRequired, std::nullopt},
      {"offset minute 60", "2024-05-01T12:00:00.250+01:60", kRequired, std::nullopt},
      {"offset without colon", "2024-05-01T12:00:00.250+0100", kRequired, std::nullopt},
      {"offset cut short", "2024-05-01T12:00:00.250+01:0", kRequired, std::nullopt},
      {"a sign in a field", "2024-+5-01T12:00:00.250Z", kRequired, std::nullopt},
      {"empty", "", kRequired, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Comparing the optionals covers a wrong instant as well as a wrong acceptance or refusal.
    EXPECT_EQ(ParseInternetDateTime(row.text, row.fraction), row.expected);
  }
}

// The offsets push these instants past the four-digit years: the first is 23:58:59.999 UTC on 1
// January 10000, the second 00:01 UTC on the last day before year 0. The clock's reading is turned
// into an InternetInstant, since 64-bit nanoseconds could not hold either end.
TEST(ParseInternetDateTime, ComparesWithTheClockAtEitherEndOfTheRange) {
  const InternetInstant now = InstantOf(system_clock::now());
  EXPECT_GT(*ParseInternetDateTime("9999-12-31T23:59:59.999-23:59", kRequired), now);
  EXPECT_LT(*ParseInternetDateTime("0000-01-01T00:00:00.000+23:59", kRequired), now);
}

// Extra precision is dropped towards the past: 250 ms + 999 us prints .250, and 7 s + 999 ms
// prints 07. One millisecond before the epoch has to print as 23:59:59.999 of the day before,
// which cutting towards zero would get wrong.
TEST(FormatInternetDateTime, Table) {
  const auto epoch = system_clock::time_point{};
  struct Row {
    const char* name;
    InternetInstant time;
    FractionalSeconds fraction;
    const char* expected;
  } rows[] = {
      {"the epoch", InstantOf(epoch), kRequired, "1970-01-01T00:00:00.000Z"},
      {"milliseconds are cut, not rounded", sys_days(2024y / 5 / 1) + 12h + 250ms + 999us,
       kRequired, "2024-05-01T12:00:00.250Z"},
      {"whole seconds", sys_days(2024y / 5 / 1) + 12h + 7s + 999ms, kForbidden,
       "2024-05-01T12:00:07Z"},
      {"before the epoch", InstantOf(epoch - 1ms), kRequired, "1969-12-31T23:59:59.999Z"},
      {"leap day", sys_days(2024y / 2 / 29) + 23h + 59min + 59s, kForbidden,
       "2024-02-29T23:59:59Z"},
      {"a four-digit year stays four digits", sys_days(999y / 1 / 2) + 3h, kForbidden,
       "0999-01-02T03:00:00Z"},
      // Past the clock's own range (years 1677 to 2262 in nanoseconds).
      {"the first instant of year 0", At(0y / 1 / 1, 0s), kRequired, "0000-01-01T00:00:00.000Z"},
      {"the last millisecond of year 9999", At(9999y / 12 / 31, 23h + 59min + 59s + 999999us),
       kRequired, "9999-12-31T23:59:59.999Z"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(FormatInternetDateTime(row.time, row.fraction), row.expected);
  }
}

TEST(FormatInternetDateTime, ParsesBackToTheSameMillisecond) {
  // Read once, so that the text and the expected value come from the same instant.
  const auto now = system_clock::now();
  for (FractionalSeconds fraction : {kRequired, kForbidden}) {
    // Both calls get the same setting, as the parser refuses either form under the other one.
    const auto parsed =
        ParseInternetDateTime(FormatInternetDateTime(InstantOf(now), fraction), fraction);
    ASSERT_TRUE(parsed);
    // The clock may be finer than the text, so the expected value is floored to what was printed:
    // milliseconds with a fraction, whole seconds without.
    EXPECT_EQ(*parsed, fraction == kRequired ? InstantOf(floor<milliseconds>(now))
                                             : InstantOf(floor<seconds>(now)));
  }
}

}  // namespace
}  // namespace orvelle
