#pragma once
// OS services for tests: each answer is set by the test, each call is counted, nothing reaches
// the desktop.

#include <atomic>
#include <mutex>
#include <vector>

#include "system_services.h"

namespace orvelle::connection_app {

class FakeSystemServices : public SystemServices {
 public:
  struct Probe {
    std::string host;
    std::uint16_t port;
    std::chrono::milliseconds timeout;
  };

  bool playMessageSound() override {
    ++soundsPlayed;
    return soundPlays;
  }
  bool openSharingSettings() override {
    ++sharingSettingsOpened;
    return sharingSettingsOpen;
  }
  std::optional<std::filesystem::path> autostartFolder() const override { return autostart; }
  // Called from background jobs, so the record is locked and the answer atomic.
  TcpProbeResult probeTcp(const std::string& host, std::uint16_t port,
                          std::chrono::milliseconds timeout) override {
    std::lock_guard lock(mutex_);
    probes_.push_back({host, port, timeout});
    return probeResult;
  }
  std::vector<Probe> probes() const {
    std::lock_guard lock(mutex_);
    return probes_;
  }

  // Answers and counts.
  bool soundPlays = true;
  int soundsPlayed = 0;
  bool sharingSettingsOpen = true;
  int sharingSettingsOpened = 0;
  std::optional<std::filesystem::path> autostart;
  std::atomic<TcpProbeResult> probeResult{TcpProbeResult::kRefused};

 private:
  mutable std::mutex mutex_;
  std::vector<Probe> probes_;
};

}  // namespace orvelle::connection_app
