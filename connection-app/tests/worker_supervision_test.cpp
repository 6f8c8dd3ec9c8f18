// Starting and restarting the worker with real processes: script workers written into the
// temporary runtime folder, and the stand-in worker of the demo when the build has it.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QLabel>
#include <QPushButton>

#include "controller_fixture.h"

namespace orvelle::connection_app {

namespace {

using namespace std::chrono_literals;

class WorkerSupervisionTest : public ControllerTest {
 protected:
  WorkerSupervisionTest() { MakeControllerWithWindows(); }
  QString StatusLine() const { return controller->status->text(); }
  bool Alive(pid_t pid) const { return ::kill(pid, 0) == 0; }
};

TEST_F(WorkerSupervisionTest, LaunchesInTheRuntimeFolderWithNoArgumentsAndOutputDiscarded) {
  Write("Tessaro",
        "#!/bin/sh\n"
        "in=$(readlink /proc/$$/fd/0); out=$(readlink /proc/$$/fd/1);"
        " err=$(readlink /proc/$$/fd/2)\n"
        "printf '%s\\n' \"$PWD\" $# \"$in\" \"$out\" \"$err\" > launch.txt\n"
        "echo noise; echo noise >&2\n"
        "exec sleep 30\n",
        0755);
  controller->startWorker();
  ASSERT_TRUE(controller->worker && controller->worker->launched());
  ASSERT_TRUE(WaitFor([&] { return Lines("launch.txt").size() == 5; }));
  char ownInput[4096] = {};
  ASSERT_GT(::readlink("/proc/self/fd/0", ownInput, sizeof ownInput - 1), 0);
  std::vector<std::string> launch = Lines("launch.txt");
  EXPECT_EQ(launch[0], runtime.string());
  EXPECT_EQ(launch[1], "0");
  EXPECT_EQ(launch[2], ownInput);  // standard input inherited
  EXPECT_EQ(launch[3], "/dev/null");
  EXPECT_EQ(launch[4], "/dev/null");
  EXPECT_EQ(Contents(".runtime-file-identity-version"), "7");
}

TEST_F(WorkerSupervisionTest, ARelativeRuntimePathStillFindsTheWorker) {
  // From the folder above, the runtime folder is just its own name.
  struct WorkingFolder {
    std::filesystem::path before = std::filesystem::current_path();
    ~WorkingFolder() { std::filesystem::current_path(before); }
  } restore;
  std::filesystem::current_path(runtime.parent_path());
  const std::string relative = runtime.filename().string();
  WriteInfoPlist("<key>VelmarRuntimePath</key><string>" + relative + "</string>");
  MakeControllerWithWindows();
  ASSERT_EQ(controller->root.toStdString(), relative);
  WriteSleepingWorker();
  controller->startWorker();
  ASSERT_TRUE(controller->worker);
  EXPECT_TRUE(controller->worker->launched());
  EXPECT_TRUE(WaitFor([&] { return Starts() == 1; }));
}

TEST_F(WorkerSupervisionTest, AFreshStatusMeansAWorkerIsAliveAndNothingStarts) {
  WriteWorker({});
  WriteStatus({{"state", "connected"}, {"message", "left running"}}, 1);
  controller->startWorker();
  EXPECT_FALSE(controller->worker);
  EXPECT_EQ(Starts(), 0);
  // Not even the identity refresh runs.
  EXPECT_FALSE(std::filesystem::exists(File(".runtime-file-identity-version")));
}

TEST_F(WorkerSupervisionTest, AFailedLaunchIsReportedAndKeptAsTheWorker) {
  Write("Tessaro", "not a program", 0644);
  controller->startWorker();
  EXPECT_EQ(StatusLine(), "Could not start connection helper.");
  ASSERT_TRUE(controller->worker);
  EXPECT_FALSE(controller->worker->launched());
  EXPECT_FALSE(controller->worker->isRunning());
}

TEST_F(WorkerSupervisionTest, OneWorkerOnlyWhileItsStatusIsFresh) {
  WriteWorker({});
  controller->tickTimer.start();
  controller->startWorker();
  ASSERT_TRUE(WaitFor([&] { return StatusLine() == "Connected to gateway.test"; }));
  // Four more ticks: the status stays fresh and no second worker starts.
  auto until = std::chrono::steady_clock::now() + 3s;
  WaitFor([&] { return std::chrono::steady_clock::now() > until; }, 4s);
  EXPECT_EQ(Starts(), 1);
  EXPECT_EQ(StatusLine(), "Connected to gateway.test");

  // A second app run while that worker keeps writing starts nothing either.
  const pid_t first = controller->worker->pid();
  ConnectionController second(bundle);
  second.answerAlert = [](const Alert&) { return 0; };
  second.buildWindows();
  second.startWorker();
  second.tick();
  EXPECT_FALSE(second.worker);
  EXPECT_EQ(Starts(), 1);
  EXPECT_TRUE(Alive(first));
}

TEST_F(WorkerSupervisionTest, AStaleStatusWithARunningWorkerStartsAndRefreshesNothing) {
  WriteSleepingWorker();
  WriteStatus({{"state", "connected"}, {"message", "old"}}, 30);
  controller->tickTimer.start();
  controller->startWorker();
  ASSERT_TRUE(WaitFor([&] { return Starts() == 1; }));
  Write(".runtime-file-identity-version", "another version");
  struct stat before {};
  ::stat(File("Tessaro").c_str(), &before);
  auto until = std::chrono::steady_clock::now() + 2s;
  WaitFor([&] { return std::chrono::steady_clock::now() > until; }, 3s);
  struct stat after {};
  ::stat(File("Tessaro").c_str(), &after);
  EXPECT_EQ(Starts(), 1);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(StatusLine(), "Starting connection helper…");
}

TEST_F(WorkerSupervisionTest, AWorkerThatStopsWritingIsShownAsGoneAndRestartedOnceItExits) {
  // Run 1 writes statuses already 4 s old for half a second (so they go stale 2 s after its last
  // write), then lingers silently for 4 s and exits; run 2 writes for good.
  WriteWorker({{5, -1}, 4, 40});
  controller->tickTimer.start();
  controller->startWorker();
  ASSERT_TRUE(WaitFor([&] { return StatusLine() == "Connected to gateway.test"; }));
  const pid_t first = controller->worker->pid();
  ASSERT_TRUE(WaitFor([&] { return StatusLine() == "Starting connection helper…"; }));
  EXPECT_EQ(controller->statusMenu->text(), "Starting connection helper…");
  EXPECT_EQ(Starts(), 1);  // the silent worker still runs, so nothing new yet
  ASSERT_TRUE(WaitFor([&] { return Starts() == 2; }));
  EXPECT_NE(controller->worker->pid(), first);
  EXPECT_TRUE(WaitFor([&] { return StatusLine() == "Connected to gateway.test"; }));
  EXPECT_EQ(Starts(), 2);
}

TEST_F(WorkerSupervisionTest, TheWorkerOutlivesTheController) {
  WriteSleepingWorker();
  controller->startWorker();
  ASSERT_TRUE(controller->worker && controller->worker->launched());
  WorkerProcess worker = std::move(*controller->worker);
  controller.reset();
  EXPECT_TRUE(worker.isRunning());
  ::kill(worker.pid(), SIGKILL);
  EXPECT_TRUE(WaitFor([&] { return !worker.isRunning(); }));
}

// The demo's stand-in worker: it follows the settings the app writes.
TEST_F(WorkerSupervisionTest, DrivesTheStandInWorker) {
  std::filesystem::copy_file(STAND_IN_WORKER, File("Tessaro"));
  MakeController();  // a whole launch this time
  Write("connection-settings.json",
        R"({"name":"Studio","gatewayServer":"gw.test:8443","connect":true,"run":true})");
  controller->applicationDidFinishLaunching();
  ASSERT_TRUE(controller->worker && controller->worker->launched());
  ASSERT_TRUE(WaitFor([&] { return controller->sharingHeading->text() == "Connected"; }));
  EXPECT_TRUE(controller->disconnectButton->isEnabled());

  controller->disconnect();
  ASSERT_TRUE(WaitFor([&] { return controller->sharingHeading->text() == "Disconnected"; }));
  EXPECT_FALSE(controller->disconnectButton->isEnabled());

  answers = {1};
  controller->quit();
  EXPECT_EQ(Json("connection-settings.json")->value("run", true), false);
  EXPECT_TRUE(WaitFor([&] { return !controller->worker->isRunning(); }));
}

}  // namespace

}  // namespace orvelle::connection_app
