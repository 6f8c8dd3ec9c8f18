#pragma once
// The service line and the startup button, as plain data, and the rule for when the Screen Sharing
// probe runs again.

#include <chrono>
#include <optional>
#include <string>

namespace orvelle::connection_app {

struct ServiceView {
  std::string buttonTitle;
  bool buttonEnabled = false;
  std::string text;  // two lines
};

ServiceView ServiceStatusView(bool registered, bool updating, bool nativeSharingReady);

// The Screen Sharing service is probed on this address, port and timeout.
inline constexpr const char* kProbeHost = "127.0.0.1";
inline constexpr int kProbePort = 5900;
inline constexpr std::chrono::milliseconds kProbeTimeout{200};

// Whether a refresh at now starts a probe: none is running, and the last one started more than
// 15 seconds before now, or never, or its time was cleared. A start in the future waits. Times are
// of the monotonic clock, so that setting the wall clock back cannot hold the probe off.
bool ProbeDue(bool probeRunning, std::optional<std::chrono::steady_clock::time_point> lastProbe,
              std::chrono::steady_clock::time_point now);

}  // namespace orvelle::connection_app
