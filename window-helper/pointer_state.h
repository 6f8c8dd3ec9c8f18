#pragma once
// The drag state: the only state that outlives a request. Shared by the reader (requests) and the
// main thread (expiry tick), guarded by one recursive lock: starting and continuing a drag release
// a drag while holding it.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "desktop.h"

namespace orvelle::window_helper {

// A recursive mutex that also knows whether the calling thread holds it, so that "never wait for
// the main thread while holding the lock" can be checked.
class PointerLock {
 public:
  void lock() {
    mutex_.lock();
    if (depth_++ == 0) owner_.store(std::this_thread::get_id());
  }
  void unlock() {
    if (--depth_ == 0) owner_.store(std::thread::id());
    mutex_.unlock();
  }
  bool heldByCurrentThread() const { return owner_.load() == std::this_thread::get_id(); }

 private:
  std::recursive_mutex mutex_;
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;  // only touched by the holder
};

struct PointerState {
  PointerLock lock;
  // While PointerOwner is set, the left button is held down at PointerLast.
  std::optional<std::string> PointerOwner;
  std::string PointerTarget;                // the windowId of the pointerDown request
  std::optional<WindowInfo> PointerWindow;  // none for a drag on a display
  Rect PointerBounds;                       // the target's frame at pointerDown
  Point PointerLast;
  double PointerDeadline = 0;  // seconds of uptime
};

}  // namespace orvelle::window_helper
