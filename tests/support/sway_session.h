#pragma once
// A private headless sway for integration tests: its own runtime folder (mode 0700), an output of
// the asked size, no XWayland. sway refuses to run as root, so a test running as root starts it
// under a uid that no account uses; it is ended by its process id.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "poll_until.h"
#include "x_server.h"

namespace orvelle::testing {

struct SwayOptions {
  int width = 1280;
  int height = 720;
};

class SwaySession {
 public:
  // Starts sway and waits until its IPC reports the output; on failure error() says why (sway
  // missing included: scripts/setup installs it).
  explicit SwaySession(SwayOptions options = {});
  ~SwaySession();
  SwaySession(const SwaySession&) = delete;
  SwaySession& operator=(const SwaySession&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // What a client of this session needs: XDG_RUNTIME_DIR, WAYLAND_DISPLAY, SWAYSOCK, and an
  // empty DISPLAY so that nothing reaches an X server instead.
  std::vector<std::string> environment() const;
  // Puts the same variables into this process, for clients made in the test itself.
  void enter() const;
  // swaymsg with the given arguments against this session.
  ProcessResult swaymsg(const std::vector<std::string>& arguments) const;

 private:
  std::string runtimeDir_;
  std::string waylandSocket_;
  std::string swaySocket_;
  std::string error_;
  pid_t sway_ = -1;
};

}  // namespace orvelle::testing
