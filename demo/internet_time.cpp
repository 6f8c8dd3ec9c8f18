/*
 * Formats a system clock time as UTC text with exactly three digits of milliseconds.
 */
#include "internet_time.h"

#include <cstdio>
#include <ctime>

namespace orvelle::demo {

std::string InternetTime(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // Rounds down, not towards zero, so times before 1970 work too: -250 ms splits into second -1
  // and 750 ms, which gives 23:59:59.750.
  auto sinceEpoch = floor<milliseconds>(time.time_since_epoch());
  auto whole = floor<seconds>(sinceEpoch);
  std::time_t clockTime = static_cast<std::time_t>(whole.count());
  std::tm utc{};
  gmtime_r(&clockTime, &utc);
  char text[64];  // room for any int year, which the compiler cannot rule out
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>((sinceEpoch - whole).count()));
  return text;
}

}  // namespace orvelle::demo
