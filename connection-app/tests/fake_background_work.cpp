/*
 * Keeps jobs and completions under one mutex but runs them outside it: run either queues a job or
 * starts a thread for it, and deliverPending empties both queues at once and calls the completions
 * on its own thread.
 */
#include "fake_background_work.h"

namespace orvelle::connection_app {

FakeBackgroundWork::~FakeBackgroundWork() {
  for (std::thread& thread : threads_) thread.join();
}

void FakeBackgroundWork::run(Job job) {
  std::lock_guard lock(mutex_);
  if (mode_ == Mode::kOnDemand) {
    queued_.push_back(std::move(job));
    return;
  }
  ++running_;
  threads_.emplace_back([this, job = std::move(job)] {
    Completion completion = job();
    std::lock_guard lock(mutex_);
    // The completion is stored before the count drops, under the same lock, so a waiter that sees
    // zero running finds the results already queued.
    completions_.push_back(std::move(completion));
    --running_;
    finished_.notify_all();
  });
}

int FakeBackgroundWork::deliverPending() {
  std::deque<Job> jobs;
  std::deque<Completion> completions;
  {
    std::lock_guard lock(mutex_);
    jobs.swap(queued_);
    completions.swap(completions_);
  }
  for (Job& job : jobs) completions.push_back(job());
  for (Completion& completion : completions)
    if (completion) completion();
  return static_cast<int>(completions.size());
}

int FakeBackgroundWork::pending() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(queued_.size() + completions_.size()) + running_;
}

bool FakeBackgroundWork::waitUntilJobsFinished(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return finished_.wait_for(lock, timeout, [this] { return running_ == 0; });
}

}  // namespace orvelle::connection_app
