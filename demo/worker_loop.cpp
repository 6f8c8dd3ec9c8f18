#include "worker_loop.h"

#include <poll.h>
#include <chrono>
#include <cstdio>

#include "atomic_file.h"
#include "connection_status.h"
#include "json_io.h"
#include "support_files.h"
#include "support_state.h"

namespace orvelle::demo {

namespace {

// Well inside the app's 6-second freshness window, and often enough that a change of the settings
// shows at the app's next tick.
constexpr auto kRewriteInterval = std::chrono::seconds(1);
constexpr int kSettingsPollMilliseconds = 200;

bool WriteStatus(const std::filesystem::path& folder, const WorkerStatus& status) {
  auto object = ConnectionStatusObject(status, std::chrono::system_clock::now());
  if (orvelle::WriteFileAtomically(folder / "connection-status.json",
                                   orvelle::CompactJson(object))) {
    return true;
  }
  std::fprintf(stderr, "Stand-in worker: could not write connection-status.json in %s\n",
               folder.c_str());
  return false;
}

// A viewing session cannot outlive the connection it came through.
void EndViewing(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::remove(folder / "viewing-status.json", ignored);
}

// Takes in the app's commands and the pretend operator's requests, moves allowed transfers on and
// rewrites the support state when any of it changed it (or its last write failed).
void KeepSupportChannel(const std::filesystem::path& folder, nlohmann::json& support,
                        bool& supportWritten, const std::optional<WorkerSettings>& settings) {
  const std::string person = settings && settings->name ? *settings->name : "Computer";
  bool changed = false;
  for (const nlohmann::json& command : TakeInCommands(folder))
    changed = ApplyCommand(support, command, person) || changed;
  for (const nlohmann::json& request : TakeInOperatorRequests(folder))
    changed = ApplyOperatorRequest(support, request) || changed;
  changed = AdvanceTransfers(support) || changed;
  if (changed || !supportWritten) supportWritten = WriteSupportState(folder, support);
}

}  // namespace

int RunWorker(const std::filesystem::path& folder,
              const volatile std::sig_atomic_t& stopRequested) {
  using Clock = std::chrono::steady_clock;
  std::optional<WorkerSettings> settings;
  std::optional<WorkerStatus> written;
  Clock::time_point nextWrite;
  nlohmann::json support = LoadSupportState(folder);
  bool supportWritten = false;
  while (!stopRequested) {
    // A file that is briefly unreadable keeps the last settings rather than dropping the
    // connection.
    if (auto read = ReadWorkerSettings(folder / "connection-settings.json")) settings = read;
    if (settings && !settings->run) break;
    WorkerStatus status = StandInStatus(settings);
    if (written && written->state == "connected" && status.state != "connected") {
      EndViewing(folder);
    }
    if (status != written || Clock::now() >= nextWrite) {
      // A failed write is tried again at the next poll.
      if (WriteStatus(folder, status)) {
        written = status;
        nextWrite = Clock::now() + kRewriteInterval;
      }
    }
    KeepSupportChannel(folder, support, supportWritten, settings);
    poll(nullptr, 0, kSettingsPollMilliseconds);  // a signal ends the wait early
  }
  if (written && written->state == "connected") EndViewing(folder);
  return 0;
}

}  // namespace orvelle::demo
