// The threaded background work against the event loop, and the fake that tests use in its place.

#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <QCoreApplication>

#include "background_work.h"
#include "controller_fixture.h"
#include "fake_background_work.h"

namespace orvelle::connection_app {
namespace {

TEST(ThreadedBackgroundWork, RunsTheJobOffTheMainThreadAndItsCompletionOnIt) {
  auto work = MakeThreadedBackgroundWork();
  const std::thread::id mainThread = std::this_thread::get_id();
  std::thread::id jobThread, completionThread;
  bool completed = false;
  work->run([&] {
    jobThread = std::this_thread::get_id();
    return [&] {
      completionThread = std::this_thread::get_id();
      completed = true;
    };
  });
  EXPECT_FALSE(completed) << "a completion waits for the event loop";
  // The completion exists only after the job has returned, so once completed is true, jobThread
  // has been written as well.
  ASSERT_TRUE(WaitFor([&] { return completed; }));
  EXPECT_NE(jobThread, mainThread);
  EXPECT_EQ(completionThread, mainThread);
}

TEST(ThreadedBackgroundWork, DeliversEveryCompletionOnceWhenManyJobsRunAtOnce) {
  auto work = MakeThreadedBackgroundWork();
  constexpr int kJobs = 200;
  // Only completions touch these counters, and they all run on the main thread, so plain ints are
  // enough.
  std::vector<int> deliveries(kJobs, 0);
  int delivered = 0;
  for (int i = 0; i < kJobs; ++i)
    work->run([&, i] {
      // The index is captured by value because the loop variable has moved on, or is gone, by the
      // time the completion runs.
      return [&, i] {
        ++deliveries[i];
        ++delivered;
      };
    });
  ASSERT_TRUE(WaitFor([&] { return delivered == kJobs; })) << delivered;
  // One more pass over the event loop gives a surplus delivery still queued after the 200th the
  // chance to show up as a count of 2.
  QCoreApplication::processEvents();
  for (int i = 0; i < kJobs; ++i) EXPECT_EQ(deliveries[i], 1) << "job " << i;
}

TEST(ThreadedBackgroundWork, DestroyingItWaitsForRunningJobsAndDropsTheirCompletions) {
  auto work = MakeThreadedBackgroundWork();
  // The job's thread shares these three with the main thread, hence the atomics; completed is
  // written only by a completion and can stay a plain bool.
  std::atomic<bool> started = false, release = false, finished = false;
  bool completed = false;
  work->run([&] {
    started = true;
    while (!release) std::this_thread::yield();
    finished = true;
    return [&] { completed = true; };
  });
  // A job that finished before the end has its completion queued but not yet run.
  bool earlyCompleted = false;
  std::atomic<bool> earlyFinished = false;
  work->run([&] {
    earlyFinished = true;
    return [&] { earlyCompleted = true; };
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Yields instead of calling WaitFor, which would run the event loop and deliver the early
  // completion that has to stay queued here.
  while (!(started && earlyFinished) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  ASSERT_TRUE(started && earlyFinished);

  // The first job spins until release is set while reset() blocks this thread until that job ends,
  // so another thread has to set it.
  std::thread releaser([&] { release = true; });
  work.reset();
  releaser.join();
  EXPECT_TRUE(finished) << "the destructor returned while a job was still running";
  // Events are run after the destruction so that a completion that wrongly survived it would set
  // its flag before the checks.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_FALSE(completed);
  EXPECT_FALSE(earlyCompleted);
}

TEST(ThreadedBackgroundWork, AJobWithoutACompletionLeavesTheOthersAlone) {
  auto work = MakeThreadedBackgroundWork();
  bool completed = false;
  // An empty completion and a job that throws come first; the third job must still be delivered
  // after both.
  work->run([] { return BackgroundWork::Completion(); });
  work->run([]() -> BackgroundWork::Completion { throw std::runtime_error("job failed"); });
  work->run([&] { return [&] { completed = true; }; });
  EXPECT_TRUE(WaitFor([&] { return completed; }));
}

TEST(FakeBackgroundWork, OnDemandRunsNothingUntilAskedThenJobsAndCompletionsInOrder) {
  FakeBackgroundWork work;
  std::vector<std::string> events;
  for (std::string name : {"first", "second"})
    work.run([&, name] {
      events.push_back(name + " job");
      return [&, name] { events.push_back(name + " completion"); };
    });
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(work.pending(), 2);
  EXPECT_EQ(work.deliverPending(), 2);
  // Both jobs run before either completion, so the order is not job, completion, job, completion.
  EXPECT_EQ(events, (std::vector<std::string>{"first job", "second job", "first completion",
                                              "second completion"}));
  EXPECT_EQ(work.pending(), 0);
}

TEST(FakeBackgroundWork, WorkStartedByACompletionWaitsForTheNextDelivery) {
  FakeBackgroundWork work;
  int runs = 0;
  // Each completion queues the next job, so a deliverPending that also took newly queued work
  // would never return. It must handle one job per call, leaving one pending.
  std::function<void()> start = [&] {
    work.run([&] {
      ++runs;
      return [&] { start(); };
    });
  };
  start();
  EXPECT_EQ(work.deliverPending(), 1);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(work.pending(), 1);
  EXPECT_EQ(work.deliverPending(), 1);
  EXPECT_EQ(runs, 2);
}

TEST(FakeBackgroundWork, RealThreadRunsTheJobAtOnceAndDeliversOnlyWhenAsked) {
  FakeBackgroundWork work(FakeBackgroundWork::Mode::kRealThread);
  const std::thread::id mainThread = std::this_thread::get_id();
  std::thread::id jobThread;
  bool completed = false;
  work.run([&] {
    jobThread = std::this_thread::get_id();
    return [&] { completed = true; };
  });
  ASSERT_TRUE(work.waitUntilJobsFinished());
  EXPECT_NE(jobThread, mainThread);
  // In this mode the event loop delivers nothing: the finished job's completion stays with the
  // fake, counted by pending(), until deliverPending() runs it.
  QCoreApplication::processEvents();
  EXPECT_FALSE(completed);
  EXPECT_EQ(work.pending(), 1);
  EXPECT_EQ(work.deliverPending(), 1);
  EXPECT_TRUE(completed);
}

}  // namespace
}  // namespace orvelle::connection_app
