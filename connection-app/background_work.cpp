// Jobs on a QThreadPool; completions go back through a receiver object that lives on the main
// thread, so Qt drops the ones still queued when the receiver is destroyed.

#include "background_work.h"

#include <QMetaObject>
#include <QObject>
#include <QThreadPool>

namespace orvelle::connection_app {
namespace {

// A pool larger than the core count: jobs mostly wait on the network or a child program, and one
// slow fetch must not hold back a probe.
constexpr int kMaxThreads = 16;

class ThreadedBackgroundWork : public BackgroundWork {
 public:
  ThreadedBackgroundWork() { pool_.setMaxThreadCount(kMaxThreads); }

  // The pool is emptied before the receiver goes, so no job posts to a receiver being destroyed;
  // whatever is still queued for the receiver is removed with it.
  ~ThreadedBackgroundWork() override { pool_.waitForDone(); }

  void run(Job job) override {
    pool_.start([this, job = std::move(job)] {
      Completion completion;
      try {
        completion = job();
      } catch (...) {
        // A job reports failure through its completion; one that throws anyway has none.
      }
      if (completion)
        QMetaObject::invokeMethod(&receiver_, std::move(completion), Qt::QueuedConnection);
    });
  }

 private:
  QObject receiver_;  // declared first: destroyed after the pool
  QThreadPool pool_;
};

}  // namespace

std::unique_ptr<BackgroundWork> MakeThreadedBackgroundWork() {
  return std::make_unique<ThreadedBackgroundWork>();
}

}  // namespace orvelle::connection_app
