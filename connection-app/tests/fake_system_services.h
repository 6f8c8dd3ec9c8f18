#pragma once
// OS services for tests: each answer is set by the test, each call is counted, nothing reaches
// the desktop.

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "linux/program_output.h"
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
  // Programs run for real (the update's unzip), recorded as program and arguments.
  std::optional<std::string> runProgram(const std::string& program,
                                        const std::vector<std::string>& arguments,
                                        const std::vector<std::string>& unset) override {
    {
      std::lock_guard lock(mutex_);
      std::vector<std::string> command = {program};
      command.insert(command.end(), arguments.begin(), arguments.end());
      programsRun_.push_back(command);
      unsetForPrograms_ = unset;
    }
    std::optional<std::string> output = RunForOutput(program, arguments, unset);
    return rewriteOutput ? rewriteOutput(arguments, std::move(output)) : output;
  }
  std::vector<std::vector<std::string>> programsRun() const {
    std::lock_guard lock(mutex_);
    return programsRun_;
  }
  std::vector<std::string> unsetForPrograms() const {
    std::lock_guard lock(mutex_);
    return unsetForPrograms_;
  }
  // Programs started (the installer) are only recorded; startsProgram is the answer.
  bool startProgram(const std::string& program,
                    const std::vector<std::string>& arguments) override {
    std::vector<std::string> command = {program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    programsStarted.push_back(command);
    return startsProgram;
  }

  // Answers and counts.
  bool soundPlays = true;
  int soundsPlayed = 0;
  bool sharingSettingsOpen = true;
  int sharingSettingsOpened = 0;
  std::optional<std::filesystem::path> autostart;
  std::atomic<TcpProbeResult> probeResult{TcpProbeResult::kRefused};
  bool startsProgram = true;
  // When set, what a program run answers instead of what it printed (called off the main thread).
  std::function<std::optional<std::string>(const std::vector<std::string>& arguments,
                                           std::optional<std::string> output)>
      rewriteOutput;
  std::vector<std::vector<std::string>> programsStarted;

 private:
  mutable std::mutex mutex_;
  std::vector<Probe> probes_;
  std::vector<std::vector<std::string>> programsRun_;
  std::vector<std::string> unsetForPrograms_;
};

}  // namespace orvelle::connection_app
