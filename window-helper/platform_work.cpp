/*
 * Runs queued calls one at a time on a single worker thread.
 */
#include "platform_work.h"

#include <utility>

namespace orvelle::window_helper {

// thread_ is declared last, so the mutex, condition and queue exist before Run touches them.
PlatformWork::PlatformWork() : thread_([this] { Run(); }) {}

PlatformWork::~PlatformWork() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void PlatformWork::Post(std::function<void()> call) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    calls_.push_back(std::move(call));
  }
  changed_.notify_all();
}

void PlatformWork::Run() {
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    changed_.wait(hold, [this] { return ending_ || !calls_.empty(); });
    // The queue is empty here only when ending, so calls already queued still run.
    if (calls_.empty()) return;
    std::function<void()> call = std::move(calls_.front());
    calls_.pop_front();
    // Released during the call so that Post need not wait for it.
    hold.unlock();
    call();
    hold.lock();
  }
}

}  // namespace orvelle::window_helper
