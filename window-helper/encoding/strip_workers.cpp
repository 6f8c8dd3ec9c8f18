#include "strip_workers.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace orvelle::window_helper {
namespace {

constexpr int kMostThreads = 8;

// Workers started on first use and kept for the life of the process; detached, they wait on the
// condition variable until the process ends.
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
    // Only as many workers as there are strips beyond the caller's first: an idle one woken for
    // nothing costs a context switch per picture.
    for (int i = 1; i < count; ++i) wake_.notify_one();
    TakeStrips();
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return unfinished_ == 0; });
    work_ = nullptr;
  }

 private:
  explicit Workers(int threads) {
    for (int i = 0; i < threads; ++i) std::thread([this] { serve(); }).detach();
  }

  void serve() {
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return work_ != nullptr && next_ < count_; });
      }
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
  std::mutex mutex_;
  std::condition_variable wake_;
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
