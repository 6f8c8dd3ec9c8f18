#pragma once

#include <functional>

namespace orvelle::window_helper {

// Runs short jobs that must happen on the main thread (asking for and activating the frontmost
// application). The caller waits until the job has run; on the main thread itself the job runs
// directly.
class MainThread {
 public:
  virtual ~MainThread() = default;
  virtual void runAndWait(const std::function<void()>& job) = 0;
};

}  // namespace orvelle::window_helper
