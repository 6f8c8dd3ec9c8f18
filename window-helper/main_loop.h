#pragma once
// The main thread's event loop: jobs handed over by the reader, and one repeating timer.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "main_thread.h"

namespace orvelle::window_helper {

class MainLoop : public MainThread {
 public:
  // The thread that constructs the loop is its main thread.
  MainLoop();

  // Runs jobs and calls `tick` every `tickSeconds` on the calling (main) thread until Terminate.
  void run(double tickSeconds, const std::function<void()>& tick);

  // Queued jobs run in order once Run has started; after Terminate they run on the caller.
  void runAndWait(const std::function<void()>& job) override;

  // Ends Run, on the main thread (from another thread: waits until the main thread has done it).
  void terminate();

 private:
  struct Job {
    const std::function<void()>* work;
    bool done = false;
  };

  std::thread::id mainThread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job*> jobs_;
  int waiters_ = 0;  // callers inside RunAndWait
  bool terminated_ = false;
};

}  // namespace orvelle::window_helper
