#pragma once
// A one-shot signal between a platform completion and the reader waiting for it. Both hold the
// slot through a shared_ptr, so a completion that arrives after the reader gave up stores into a
// slot nobody reads any more, never into a finished request.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace orvelle::window_helper {

template <typename T>
class OneShot {
 public:
  // The first delivery wins; later ones are dropped.
  void deliver(T value) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (value_) return;
      value_ = std::move(value);
    }
    ready_.notify_all();
  }

  // Waits at most `seconds` for the delivery. Afterwards the slot counts as abandoned when
  // nothing came.
  std::optional<T> waitFor(double seconds) {
    std::unique_lock<std::mutex> hold(mutex_);
    ready_.wait_for(hold, std::chrono::duration<double>(seconds),
                    [this] { return value_.has_value(); });
    if (!value_) abandoned_ = true;
    return std::exchange(value_, std::nullopt);
  }

  // Gives up without waiting: nobody reads a later delivery, and a late completion can skip its
  // work.
  void abandon() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!value_) abandoned_ = true;
  }

  // Whether the reader has stopped waiting without a delivery: a late completion can skip its
  // work.
  bool abandoned() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return abandoned_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<T> value_;
  bool abandoned_ = false;
};

}  // namespace orvelle::window_helper
