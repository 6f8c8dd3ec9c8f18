#pragma once
// Timestamps in the form the app parses: UTC, with milliseconds, e.g. 2024-05-01T12:00:00.250Z.

#include <chrono>
#include <string>

namespace orvelle::demo {

std::string InternetTime(std::chrono::system_clock::time_point time);

}  // namespace orvelle::demo
