#include "main_loop.h"

#include <algorithm>
#include <chrono>

namespace orvelle::window_helper {

MainLoop::MainLoop() : mainThread_(std::this_thread::get_id()) {}

void MainLoop::run(double tickSeconds, const std::function<void()>& tick) {
  using Clock = std::chrono::steady_clock;
  const auto interval =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(tickSeconds));
  auto nextTick = Clock::now() + interval;
  std::unique_lock<std::mutex> hold(mutex_);
  while (!terminated_) {
    changed_.wait_until(hold, nextTick, [this] { return terminated_ || !jobs_.empty(); });
    while (!jobs_.empty()) {
      Job* job = jobs_.front();
      jobs_.pop_front();
      hold.unlock();
      (*job->work)();
      hold.lock();
      job->done = true;
      changed_.notify_all();
    }
    if (terminated_) break;
    if (Clock::now() >= nextTick) {
      hold.unlock();
      tick();
      hold.lock();
      // A repeating timer that fell behind fires once, not once per missed period.
      nextTick = std::max(nextTick + interval, Clock::now());
    }
  }
  // Whoever handed over the terminating job is still waking up inside RunAndWait; the loop (its
  // mutex and condition) must outlive that, and the caller may destroy it as soon as Run returns.
  changed_.wait(hold, [this] { return waiters_ == 0; });
}

void MainLoop::runAndWait(const std::function<void()>& job) {
  if (std::this_thread::get_id() == mainThread_) {
    job();
    return;
  }
  Job entry{&job};
  std::unique_lock<std::mutex> hold(mutex_);
  if (terminated_) {
    // Nothing runs on the main thread any more; the job is better done here than never.
    hold.unlock();
    job();
    return;
  }
  jobs_.push_back(&entry);
  ++waiters_;
  changed_.notify_all();
  changed_.wait(hold, [&] { return entry.done; });
  if (--waiters_ == 0) changed_.notify_all();
}

void MainLoop::terminate() {
  runAndWait([this] {
    std::lock_guard<std::mutex> hold(mutex_);
    terminated_ = true;
    changed_.notify_all();
  });
}

}  // namespace orvelle::window_helper
