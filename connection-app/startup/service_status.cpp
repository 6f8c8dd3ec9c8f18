/*
 * Turns the startup and Screen Sharing state into the texts of the service line and its button,
 * and decides when the next probe may start. Both functions work from their arguments alone.
 */
#include "service_status.h"

namespace orvelle::connection_app {

namespace {

constexpr std::chrono::seconds kProbeInterval{15};

}  // namespace

ServiceView ServiceStatusView(bool registered, bool updating, bool nativeSharingReady) {
  return {
      .buttonTitle = registered ? "Server unregister" : "Register as service",
      .buttonEnabled = !updating,
      .text = std::string("Startup ") + (registered ? "registered" : "not registered") +
              " · Screen Sharing " +
              (nativeSharingReady ? "enabled" : "needs approval in Settings") +
              "\nUnlock uses Apple's service; startup begins after sign-in.",
  };
}

bool ProbeDue(bool probeRunning, std::optional<std::chrono::steady_clock::time_point> lastProbe,
              std::chrono::steady_clock::time_point now) {
  if (probeRunning) return false;
  // The test for no value comes first because it guards the dereference after it.
  return !lastProbe || now - *lastProbe > kProbeInterval;
}

}  // namespace orvelle::connection_app
