#include "desktop.h"

#include <chrono>
#include <thread>

namespace orvelle::window_helper {

double Desktop::uptime() {
  // steady_clock is CLOCK_MONOTONIC on Linux: seconds since boot, never set back.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Desktop::pause(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace orvelle::window_helper
