#pragma once
// The worker's support files in the runtime folder: "support/state.json", which it keeps, the
// app's command files in "support/commands", and the stand-in's own inbox "support/operator",
// where its command-line requests wait for the running worker.

#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvelle::demo {

// The state kept before (a restart keeps the conversation), or an empty one.
nlohmann::json LoadSupportState(const std::filesystem::path& folder);

// Writes "support/state.json" whole (temporary file, then rename); false when that fails.
bool WriteSupportState(const std::filesystem::path& folder, const nlohmann::json& state);

// Reads and removes every complete command file in "support/commands" (names ending in ".json";
// a ".tmp" is still being written), oldest first. Files that hold no JSON object are removed too.
std::vector<nlohmann::json> TakeInCommands(const std::filesystem::path& folder);

// The same for the requests waiting in "support/operator".
std::vector<nlohmann::json> TakeInOperatorRequests(const std::filesystem::path& folder);

// Leaves a request in "support/operator" for the running worker; false when it cannot be written.
bool PostOperatorRequest(const std::filesystem::path& folder, const nlohmann::json& request);

}  // namespace orvelle::demo
