#pragma once
// The connection state the stand-in reports for given settings. Every message starts with
// "Stand-in worker" so nobody mistakes the demo for a real gateway connection.

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "worker_settings.h"

namespace orvelle::demo {

struct WorkerStatus {
  std::string state;  // "connected", "disconnected" or "error"
  std::string message;
  bool operator==(const WorkerStatus&) const = default;
};

// settings is nothing while no settings file has been read yet.
WorkerStatus StandInStatus(const std::optional<WorkerSettings>& settings);

// The connection-status.json object for status, stamped with now.
nlohmann::json ConnectionStatusObject(const WorkerStatus& status,
                                      std::chrono::system_clock::time_point now);

}  // namespace orvelle::demo
