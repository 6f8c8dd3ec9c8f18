/*
 * Parses the arguments of a pretend viewing session and writes the session as a JSON report.
 * ParseViewerRequest starts from the defaults in ViewerRequest and overwrites what the arguments
 * name; WriteViewingStatus turns the duration into an absolute end time, so a reader need not know
 * when the report was written.
 */
#include "simulated_viewer.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "atomic_file.h"
#include "internet_time.h"
#include "json_io.h"

namespace orvelle::demo {

namespace {

constexpr long kMaxCount = 1000;
constexpr long kMaxSeconds = 86400;

// Accepts a whole decimal number from 0 to max. Trailing characters, an empty text and overflow
// all give nothing, so "5s" is not read as 5.
std::optional<long> Count(std::string_view text, long max) {
  long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > max) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<ViewerRequest> ParseViewerRequest(const std::vector<std::string>& arguments,
                                                std::string& error) {
  ViewerRequest request;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view argument = arguments[i];
    // Stays empty for an unknown argument as well as for a bad number, so one check below refuses
    // both.
    std::optional<long> value;
    if (argument.starts_with("viewers=")) {
      value = Count(argument.substr(8), kMaxCount);
      if (value) request.viewers = *value;
    } else if (argument.starts_with("controllers=")) {
      value = Count(argument.substr(12), kMaxCount);
      if (value) request.controllers = *value;
    } else if (argument.starts_with("target=") && argument.size() > 7) {
      request.targets.emplace_back(argument.substr(7));
      // A target carries no number, so it has to skip that check.
      continue;
    } else if (argument == "--seconds" && i + 1 < arguments.size()) {
      // Moves on to the number after "--seconds", so an error message names that number and not
      // the option.
      value = Count(arguments[++i], kMaxSeconds);
      // Count permits 0, but a report that expires at once is refused.
      if (value && *value == 0) value.reset();
      if (value) request.seconds = *value;
    }
    if (!value) {
      error = "not understood: " + arguments[i];
      return std::nullopt;
    }
  }
  // With "viewers=0" the list stays empty, as there is nothing to view.
  if (request.targets.empty() && request.viewers > 0) {
    request.targets.push_back("Full desktop (simulated viewer)");
  }
  return request;
}

bool WriteViewingStatus(const std::filesystem::path& folder, const ViewerRequest& request,
                        std::chrono::system_clock::time_point now) {
  nlohmann::json viewing = {
      {"viewers", request.viewers},
      {"controllers", request.controllers},
      {"targets", request.targets},
      {"expiresAt", FormatInternetDateTime(InstantOf(now + std::chrono::seconds(request.seconds)))},
  };
  return orvelle::WriteFileAtomically(folder / "viewing-status.json",
                                      orvelle::CompactJson(viewing));
}

}  // namespace orvelle::demo
