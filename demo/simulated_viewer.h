#pragma once
// A pretend operator session: writes viewing-status.json as a worker does while someone views or
// controls the computer, so the app's sharing panel can be seen in those states.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvelle::demo {

struct ViewerRequest {
  long viewers = 1;
  long controllers = 0;
  std::vector<std::string> targets;  // empty: one made-up target when viewers > 0
  long seconds = 60;                 // how long the report stays valid
};

// Parses "viewers=N", "controllers=N", "target=NAME" (repeatable) and "--seconds N"; nothing, with
// error set, for anything else.
std::optional<ViewerRequest> ParseViewerRequest(const std::vector<std::string>& arguments,
                                                std::string& error);

// Writes viewing-status.json in folder with expiresAt the given seconds after now; false when the
// write fails.
bool WriteViewingStatus(const std::filesystem::path& folder, const ViewerRequest& request,
                        std::chrono::system_clock::time_point now);

}  // namespace orvelle::demo
