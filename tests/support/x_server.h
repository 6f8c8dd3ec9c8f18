#pragma once
// Private X servers for integration tests: Xvfb on a free display, or Xorg with the dummy video
// driver where display modes must really change, optionally with openbox managing windows.

#include <sys/types.h>
#include <optional>
#include <string>
#include <vector>

namespace orvelle::testing {

struct XServerOptions {
  enum class Kind { kXvfb, kXorgDummy } kind = Kind::kXvfb;
  int width = 1920;
  int height = 1080;
  bool windowManager = false;  // start openbox and wait until it manages the screen
  bool sharedMemory = true;    // false: Xvfb without MIT-SHM, as a server that cannot share it
  bool tcp = false;            // Xvfb also listens on TCP: reached as "127.0.0.1" + display()
};

class XServer {
 public:
  // Starts the server and waits until clients can connect; on failure error() says why.
  explicit XServer(XServerOptions options = {});
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // ":N", for DISPLAY.
  const std::string& display() const { return display_; }

 private:
  bool WaitForWindowManager();
  std::string display_;
  std::string error_;
  std::string tempDir_;
  pid_t server_ = -1;
  pid_t windowManager_ = -1;
};

// A display name (":N") that no X server on this machine answers on, for tests of what a program
// does without one. Fixed numbers are not safe; any of them may be another's server. The number
// stays reserved until the test process ends, so that no server that starts meanwhile takes it.
std::string UnusedDisplay();

struct ProcessResult {
  int status = -1;  // exit status, or -1 when the process did not exit normally
  std::string out;
  std::string err;
};

// Runs argv with stdin fed from input, extra environment entries ("NAME=value") added, and waits
// for it at most timeoutSeconds (then kills it and reports status -1).
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input = "",
                         const std::vector<std::string>& environment = {},
                         double timeoutSeconds = 30);

// Starts argv in the background with the given extra environment; returns its pid or -1.
pid_t StartProcess(const std::vector<std::string>& argv,
                   const std::vector<std::string>& environment = {});
// The same with the given descriptors as standard input and output (-1: /dev/null) and standard
// error inherited, so that what the program says shows in the test's output.
pid_t StartProcess(const std::vector<std::string>& argv,
                   const std::vector<std::string>& environment, int in, int out);
// Sends SIGTERM, then SIGKILL after a grace period, and reaps the process.
void StopProcess(pid_t pid);

}  // namespace orvelle::testing
