#pragma once
// A child process that the app starts and does not wait for. The handle only keeps the process id
// to tell whether it still runs and to signal it; destroying the handle leaves the process alone.

#include <sys/types.h>
#include <string>

namespace orvelle::connection_app {

class WorkerProcess {
 public:
  // Starts executable with no arguments and the app's environment, in folder, with standard
  // output and error on the null device and standard input inherited. The child gets its own
  // session so that a hang-up or interrupt aimed at the app's terminal does not reach it.
  // launched() tells whether it started.
  static WorkerProcess Launch(const std::string& executable, const std::string& folder);

  WorkerProcess(WorkerProcess&& other) noexcept;
  WorkerProcess& operator=(WorkerProcess&& other) noexcept;
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;
  ~WorkerProcess() = default;

  bool launched() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Whether the process still runs. Reaps it without blocking once it has exited, so no zombie
  // stays behind and its id cannot be reused under us while we hold it.
  bool isRunning();
  // Sends SIGTERM when the process still runs; does not wait for it.
  void terminate();

 private:
  explicit WorkerProcess(pid_t pid) : pid_(pid), exited_(pid <= 0) {}
  pid_t pid_;
  bool exited_;
};

}  // namespace orvelle::connection_app
