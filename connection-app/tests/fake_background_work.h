#pragma once
// Background work that a test drives: nothing reaches the main thread until the test calls
// deliverPending(), so a test decides exactly when each result arrives.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "background_work.h"

namespace orvelle::connection_app {

class FakeBackgroundWork : public BackgroundWork {
 public:
  enum class Mode {
    kOnDemand,    // each job runs on the calling thread inside deliverPending, then its completion
    kRealThread,  // each job runs at once on a thread of its own; only delivery waits
  };

  explicit FakeBackgroundWork(Mode mode = Mode::kOnDemand) : mode_(mode) {}
  // Waits for the jobs still running; completions not delivered are dropped, as in the program.
  ~FakeBackgroundWork() override;

  void run(Job job) override;

  // kOnDemand: runs the queued jobs and their completions in the order run was called.
  // kRealThread: runs the completions of the jobs that have finished, in the order they finished.
  // Work that a completion starts waits for the next call. Returns how many jobs were delivered.
  int deliverPending();

  // Jobs handed to run and not yet delivered.
  int pending() const;

  // kRealThread: waits until no job is running any more, for at most timeout.
  bool waitUntilJobsFinished(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  const Mode mode_;
  mutable std::mutex mutex_;
  std::condition_variable finished_;
  std::deque<Job> queued_;              // kOnDemand
  std::deque<Completion> completions_;  // kRealThread: finished, not yet delivered
  std::vector<std::thread> threads_;
  int running_ = 0;
};

}  // namespace orvelle::connection_app
