#include "strip_workers.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

namespace orvelle::window_helper {
namespace {

constexpr int kMostThreads = 8;

// Workers started on first use and kept for the life of the process; detached, they wait on
// their semaphores until the process ends.
class Workers {
 public:
  static Workers& Instance() {
    static Workers* workers = new Workers(StripThreads() - 1);  // never destroyed: see above
    return *workers;
  }

  void run(int count, const std::function<void(int)>& work) {
    std::lock_guard turn(turn_);  // one picture at a time
    {
      std::lock_guard lock(mutex_);
      work_ = &work;
      count_ = count;
      next_ = 0;
      unfinished_ = count;
    }
    // Only as many workers as there are strips beyond the caller's first, and always the first
    // ones: an idle worker woken for nothing costs a context switch, and a worker that ran the
    // last picture finds its caches still warm on its processor, where one woken in turn from a
    // larger pool, on a processor cold for this work, took a fifth more time for the same strips.
    const int woken = std::min(count - 1, static_cast<int>(wakes_.size()));
    for (int i = 0; i < woken; ++i) wakes_[i]->release();
    TakeStrips();
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return unfinished_ == 0; });
    work_ = nullptr;
  }

 private:
  explicit Workers(int threads) {
    for (int i = 0; i < threads; ++i) {
      wakes_.push_back(std::make_unique<std::counting_semaphore<>>(0));
      std::thread([this, wake = wakes_.back().get()] { serve(*wake); }).detach();
    }
  }

  // A worker woken late finds its picture done (or takes strips of the next one, which is as good).
  void serve(std::counting_semaphore<>& wake) {
    for (;;) {
      wake.acquire();
      TakeStrips();
    }
  }

  // Runs strips until none is left to take.
  void TakeStrips() {
    for (;;) {
      int strip = 0;
      const std::function<void(int)>* work = nullptr;
      {
        std::lock_guard lock(mutex_);
        if (work_ == nullptr || next_ >= count_) return;
        strip = next_++;
        work = work_;
      }
      (*work)(strip);
      std::lock_guard lock(mutex_);
      if (--unfinished_ == 0) done_.notify_all();
    }
  }

  std::mutex turn_;
  std::vector<std::unique_ptr<std::counting_semaphore<>>> wakes_;
  std::mutex mutex_;
  std::condition_variable done_;
  const std::function<void(int)>* work_ = nullptr;
  int count_ = 0;
  int next_ = 0;
  int unfinished_ = 0;
};

}  // namespace

int StripThreads() {
  static const int threads = [] {
    cpu_set_t set;
    int processors = sched_getaffinity(0, sizeof set, &set) == 0
                         ? CPU_COUNT(&set)
                         : static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(processors, 1, kMostThreads);
  }();
  return threads;
}

void RunStrips(int count, const std::function<void(int)>& work) {
  if (count <= 1) {
    if (count == 1) work(0);
    return;
  }
  Workers::Instance().run(count, work);
}

}  // namespace orvelle::window_helper
