#pragma once
// Work off the main thread. The controller owns one BackgroundWork; a subsystem hands it a job that
// may block (a fetch, a probe, a child program) and gets the job's result back on the main thread.

#include <functional>
#include <memory>

namespace orvelle::connection_app {

class BackgroundWork {
 public:
  // Runs on the main thread, after the job, from the event loop.
  using Completion = std::function<void()>;
  // Runs on a worker thread. It must not touch widgets or the controller: it captures what it
  // needs by value and hands its result to the completion it returns (empty: nothing to do).
  using Job = std::function<Completion()>;

  virtual ~BackgroundWork() = default;

  // Called on the main thread. Every job runs once; its completion runs once, unless this object
  // is destroyed first, in which case it never runs.
  virtual void run(Job job) = 0;
};

// The program's implementation: jobs run on a thread pool, completions are posted to the main
// thread's event loop. Create it on the main thread. Destroying it waits for the jobs that are
// still running (so a job must end on its own, by its timeouts) and drops their completions.
std::unique_ptr<BackgroundWork> MakeThreadedBackgroundWork();

}  // namespace orvelle::connection_app
