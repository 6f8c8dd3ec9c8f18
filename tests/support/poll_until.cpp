/*
 * Polls a condition until it holds or time runs out.
 */
#include "poll_until.h"

#include <thread>

namespace orvelle::testing {

bool PollUntil(const std::function<bool()>& condition, std::chrono::duration<double> limit,
               std::chrono::milliseconds interval) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(interval);
  }
  // The last sleep may overrun the deadline, so a condition met during it still counts.
  return condition();
}

}  // namespace orvelle::testing
