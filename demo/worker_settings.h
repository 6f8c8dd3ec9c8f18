#pragma once
// What the worker takes from connection-settings.json.

#include <filesystem>
#include <optional>
#include <string>

namespace orvelle::demo {

struct WorkerSettings {
  std::optional<std::string> name;
  std::optional<std::string> gatewayServer;
  bool connect = false;  // only a boolean true asks for a connection
  bool run = true;       // only a boolean false tells the worker to exit
};

// The settings in the file, or nothing while it is missing or not a JSON object.
std::optional<WorkerSettings> ReadWorkerSettings(const std::filesystem::path& file);

}  // namespace orvelle::demo
