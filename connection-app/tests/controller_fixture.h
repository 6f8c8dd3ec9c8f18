#pragma once
// A controller on a real temporary runtime folder, with alerts answered by script and helpers for
// status files, script workers and polling with deadlines.

#include <sys/types.h>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "connection_controller.h"
#include "fake_background_work.h"
#include "fake_system_services.h"

namespace orvelle::connection_app {

// Runs Qt's event loop (timers included) until condition holds or the timeout passes; the
// default is generous, for a loaded machine.
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds timeout = std::chrono::seconds(60));

// A shell-script worker: it logs each start (its pid, one line in starts.log) and, when
// terminated, its pid to terminated.log; a start is logged only once a SIGTERM would be. Run
// number n (1-based) writes a "connected" status for writes[n-1] rounds of 0.1 s (-1: forever),
// back-dated by ageSeconds, then stays alive without writing for lingerRounds more rounds (-1:
// forever) and exits.
// Files that once stalled or flooded the app's readers.
enum class HostileFile { kFifo, kLinkToDevZero, kOneGibibyte };
inline const HostileFile kHostileFiles[] = {HostileFile::kFifo, HostileFile::kLinkToDevZero,
                                            HostileFile::kOneGibibyte};
const char* Describe(HostileFile kind);

struct ScriptWorker {
  std::vector<int> writes = {-1};  // runs past the list repeat its last entry
  double ageSeconds = 0;
  int lingerRounds = -1;
  std::string message = "Connected to gateway.test";
};

class ControllerTest : public ::testing::Test {
 protected:
  ControllerTest();
  ~ControllerTest() override;

  // Creates the controller for the bundle in the runtime folder (killing the worker of the one
  // before); alerts go to alerts/answers, OS services to a fake (autostart folder
  // config/autostart in the runtime folder) and background work to an on-demand fake.
  void MakeController();
  // MakeController, then buildWindows (no worker start, no tick).
  void MakeControllerWithWindows();

  // Kills the worker that the current controller launched and its children, if it still runs,
  // and reaps it.
  void KillWorker();

  std::filesystem::path File(const std::string& name) const { return runtime / name; }
  void Write(const std::string& name, const std::string& content, mode_t mode = 0644) const;
  // Replaces the file with a FIFO without a writer, a link to /dev/zero or a sparse 1 GiB file.
  void WriteHostile(const std::string& name, HostileFile kind) const;
  std::optional<std::string> Contents(const std::string& name) const;
  std::optional<nlohmann::json> Json(const std::string& name) const;
  void WriteInfoPlist(const std::string& entries) const;
  // connection-status.json with the given fields and an updatedAt ageSeconds in the past.
  void WriteStatus(nlohmann::json fields, double ageSeconds) const;
  void WriteWorker(const ScriptWorker& worker) const;
  // A worker that only sleeps, so that start attempts find it running and leave the status
  // line alone.
  void WriteSleepingWorker() const { WriteWorker({{0}, 0, -1}); }
  std::vector<std::string> Lines(const std::string& name) const;
  int Starts() const { return static_cast<int>(Lines("starts.log").size()); }

  std::filesystem::path runtime;  // holds the bundle, so it is the runtime folder
  QString bundle;
  std::unique_ptr<ConnectionController> controller;
  std::vector<Alert> alerts;
  std::deque<int> answers;  // answers to the next alerts; 0 when none is left
  // The current controller's fakes, owned by it.
  FakeSystemServices* services = nullptr;
  FakeBackgroundWork* background = nullptr;

 private:
  std::filesystem::path temp_;
};

}  // namespace orvelle::connection_app
