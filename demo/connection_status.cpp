/*
 * Derives a status from the settings alone, the first matching case deciding, and wraps a status
 * with the time as JSON. It connects to nothing.
 */
#include "connection_status.h"

#include "internet_time.h"

namespace orvelle::demo {

WorkerStatus StandInStatus(const std::optional<WorkerSettings>& settings) {
  if (!settings) {
    return {"disconnected", "Stand-in worker: waiting for connection-settings.json"};
  }
  if (!settings->connect) return {"disconnected", "Stand-in worker: disconnected"};
  // Checked only once a connection is wanted: incomplete settings with connect off report
  // "disconnected", not "error". The tests also guard the dereferences below.
  if (!settings->name || settings->name->empty() || !settings->gatewayServer ||
      settings->gatewayServer->empty()) {
    return {"error", "Stand-in worker: the settings name no computer or no server"};
  }
  return {"connected",
          "Stand-in worker: connected to " + *settings->gatewayServer + " as " + *settings->name};
}

nlohmann::json ConnectionStatusObject(const WorkerStatus& status,
                                      std::chrono::system_clock::time_point now) {
  return {{"state", status.state},
          {"message", status.message},
          {"updatedAt", FormatInternetDateTime(InstantOf(now))}};
}

}  // namespace orvelle::demo
