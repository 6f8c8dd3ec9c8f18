#pragma once
// Where the reader's platform calls run: a thread of their own, so that the reader can give up
// waiting for one that takes too long. A platform that does its work inside the call (the X11
// desktop does, and an X server grabbed by another client stalls it) is waited for with the same
// limits as one that completes later. A call that outlives its wait runs on to its end there; its
// completion finds the request abandoned and is dropped, and the next call queues behind it.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace orvelle::window_helper {

class PlatformWork {
 public:
  PlatformWork();
  // Runs the calls still queued, then ends the thread.
  ~PlatformWork();
  PlatformWork(const PlatformWork&) = delete;
  PlatformWork& operator=(const PlatformWork&) = delete;

  // Queues the call; calls run one at a time, in order.
  void Post(std::function<void()> call);

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> calls_;
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace orvelle::window_helper
