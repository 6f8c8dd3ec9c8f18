// Connect, disconnect and the quit flows, with alerts answered by script and a real worker that
// records the termination signal.

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QWidget>

#include "controller_fixture.h"

namespace orvelle::connection_app {

namespace {

using namespace std::chrono_literals;

// Both flags start as true, so the checks after a flow show which flag it cleared and which it
// left alone.
const std::string kStored =
    R"({"name":"Desk","gatewayServer":"gw.example","connect":true,"run":true})";

// Starts each test from a running app: settings on disk, a launched controller and one recorded
// worker start. The tests then script the answer to the alert, trigger a flow, and check the
// settings file, the worker process and the terminated signal.
class QuitFlowsTest : public ControllerTest {
 protected:
  QuitFlowsTest() {
    // The worker program and the settings have to be in place before the launch, which is expected
    // to start that worker without raising an alert.
    WriteWorker({});
    Write("connection-settings.json", kStored);
    MakeController();
    controller->applicationDidFinishLaunching();
    EXPECT_TRUE(alerts.empty());
    // A worker signalled before its trap is set would end without a trace.
    EXPECT_TRUE(WaitFor([&] { return Starts() == 1; }));
  }
  // Goes by the log the worker writes on the termination signal. A worker ended with SIGKILL
  // leaves the log empty, since no trap can run for that signal.
  bool WorkerTerminated() const { return !Lines("terminated.log").empty(); }
  // Each way of quitting: the menu item, the panel's End App button, the window's close button.
  std::vector<std::pair<const char*, std::function<void()>>> QuitEntries() {
    // The lambdas hold only `this` and look up the controller when they are called, so the entries
    // stay valid after MakeController has replaced it.
    return {
        {"menu item Quit", [this] { controller->quit(); }},
        {"panel button End App",
         [this] {
           // The button is found by its text. If no button had this text, nothing would be clicked
           // and the callers' check for exactly one alert would fail.
           for (auto* button : controller->sharingPanel->findChildren<QPushButton*>())
             if (button->text() == "End App") button->click();
         }},
        {"main window close button", [this] { controller->window->close(); }},
    };
  }
};

TEST_F(QuitFlowsTest, CancelChangesNothing) {
  // One spy can cover all the entries because a cancelled quit leaves the same controller in
  // place.
  QSignalSpy ended(controller.get(), &ConnectionController::terminated);
  for (auto& [label, quit] : QuitEntries()) {
    SCOPED_TRACE(label);
    alerts.clear();
    // Answers are button indexes: 0 is Cancel and 1 is Quit, in the order of the button list
    // checked below.
    answers = {0};
    const std::string before = *Contents("connection-settings.json");
    quit();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].messageText, "Do you really want to quit?");
    EXPECT_EQ(alerts[0].informativeText,
              "This disconnects the computer and ends remote viewing and control.");
    EXPECT_EQ(alerts[0].buttons, (QStringList{"Cancel", "Quit"}));
    EXPECT_EQ(Contents("connection-settings.json"), before);
    EXPECT_FALSE(controller->terminating);
    EXPECT_TRUE(controller->worker->isRunning());
    EXPECT_TRUE(controller->window->isVisible());
    // The timer must be active again here, because it is stopped while the question is open, as
    // the next test shows.
    EXPECT_TRUE(controller->tickTimer.isActive());
  }
  EXPECT_EQ(ended.count(), 0);
  EXPECT_FALSE(WorkerTerminated());
}

TEST_F(QuitFlowsTest, QuitWritesRunAndConnectFalseAndSignalsTheWorker) {
  for (auto& [label, quit] : QuitEntries()) {
    SCOPED_TRACE(label);
    // A fresh app and worker for each way of quitting.
    KillWorker();  // its status must go stale before the next launch starts a worker
    std::filesystem::remove(File("connection-status.json"));
    // A log left by the previous pass would make WorkerTerminated() true before this pass has
    // signalled anything.
    std::filesystem::remove(File("terminated.log"));
    Write("connection-settings.json", kStored);
    const int startsBefore = Starts();
    MakeController();
    controller->applicationDidFinishLaunching();
    ASSERT_TRUE(WaitFor([&] { return controller->worker && controller->worker->isRunning(); }));
    ASSERT_TRUE(WaitFor([&] { return Starts() == startsBefore + 1; }));
    controller->serverField->setText("edited.example");  // never saved: not written at quit
    QSignalSpy ended(controller.get(), &ConnectionController::terminated);
    // Starts as true, so the check below also fails if the alert handler never runs.
    bool tickingDuringAlert = true;
    // Replaces the scripted answers, because the timer's state during the alert can only be seen
    // from inside the handler. It therefore records the alert itself, and its result 1 chooses
    // Quit.
    controller->answerAlert = [&](const Alert& alert) {
      alerts.push_back(alert);
      tickingDuringAlert = controller->tickTimer.isActive();
      return 1;
    };
    alerts.clear();
    quit();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_FALSE(tickingDuringAlert);
    EXPECT_TRUE(controller->terminating);
    EXPECT_EQ(ended.count(), 1);
    EXPECT_EQ(Json("connection-settings.json"), (nlohmann::json{{"name", "Desk"},
                                                                {"gatewayServer", "gw.example"},
                                                                {"connect", false},
                                                                {"run", false}}));
    // The signal is handled in another process, so its log entry and its exit are waited for and
    // not expected at once.
    EXPECT_TRUE(WaitFor([&] { return WorkerTerminated(); }));
    EXPECT_TRUE(WaitFor([&] { return !controller->worker->isRunning(); }));
  }
}

TEST_F(QuitFlowsTest, AnUpdateRestartSkipsTheQuestionAndKeepsConnect) {
  // With this flag no answer is needed. Only run becomes false; connect stays true, so the stored
  // wish to be connected outlives the restart.
  controller->updateRestart = true;
  QSignalSpy ended(controller.get(), &ConnectionController::terminated);
  controller->quit();
  EXPECT_TRUE(alerts.empty());
  EXPECT_TRUE(controller->terminating);
  EXPECT_EQ(ended.count(), 1);
  EXPECT_EQ(
      Json("connection-settings.json"),
      (nlohmann::json{
          {"name", "Desk"}, {"gatewayServer", "gw.example"}, {"connect", true}, {"run", false}}));
  EXPECT_TRUE(WaitFor([&] { return WorkerTerminated(); }));
}

TEST_F(QuitFlowsTest, QuitWithoutStoredValuesUsesHostNameAndServerField) {
  // With no stored values to write back, the name comes from HostName() and the server from the
  // field, although that text was never saved.
  std::filesystem::remove(File("connection-settings.json"));
  controller->serverField->setText("field.example");
  answers = {1};
  controller->quit();
  EXPECT_EQ(Json("connection-settings.json"), (nlohmann::json{{"name", HostName().toStdString()},
                                                              {"gatewayServer", "field.example"},
                                                              {"connect", false},
                                                              {"run", false}}));
}

TEST_F(QuitFlowsTest, ARefusedValueAtQuitKeepsTheFileAndStillSignalsTheWorker) {
  ASSERT_TRUE(WaitFor([&] { return controller->worker && controller->worker->isRunning(); }));
  // Quitting writes the stored server back through the same validation as a save, and that refuses
  // http. The text also lacks connect and run, so a partial write would show.
  const std::string stored = R"({"name":"Desk","gatewayServer":"http://old.example"})";
  Write("connection-settings.json", stored);
  answers = {1};
  controller->quit();
  // The first alert is the quit question, the second the refusal of the stored server.
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[1].messageText, "Orvelle Remote Control server");
  EXPECT_EQ(Contents("connection-settings.json"), stored);
  EXPECT_TRUE(WaitFor([&] { return WorkerTerminated(); }));
}

TEST_F(QuitFlowsTest, QuitAfterTheWorkerExitedStillWritesTheSettings) {
  // The kill below negates the pid to reach the whole process group, so a worker must have
  // started: a pid of 0 would name the test's own group.
  ASSERT_TRUE(WaitFor([&] { return controller->worker && controller->worker->isRunning(); }));
  ::kill(-controller->worker->pid(), SIGKILL);  // with its children
  ASSERT_TRUE(WaitFor([&] { return !controller->worker->isRunning(); }));
  answers = {1};
  controller->quit();
  // The default of true makes a missing run key fail the check as well.
  EXPECT_EQ(Json("connection-settings.json")->value("run", true), false);
  EXPECT_FALSE(WorkerTerminated());
}

TEST_F(QuitFlowsTest, ConnectSavesTheFieldsAndStartsTheWorker) {
  // The worker this app started has gone and nothing writes a status any more.
  ::kill(-controller->worker->pid(), SIGKILL);  // with its children
  ASSERT_TRUE(WaitFor([&] { return !controller->worker->isRunning(); }));
  // Stops the periodic work, so that the worker start counted at the end comes from connect().
  controller->tickTimer.stop();
  std::filesystem::remove(File("connection-status.json"));
  const int startsBefore = Starts();
  const std::string launched = *Contents("connection-settings.json");

  controller->nameField->setText("  Office  ");
  // One refused value blocks the whole save: the valid new name is not stored either, and no
  // worker starts.
  controller->serverField->setText("http://refused.example");
  controller->connect();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].messageText, "Orvelle Remote Control server");
  EXPECT_EQ(Contents("connection-settings.json"), launched);
  EXPECT_FALSE(controller->worker->isRunning());

  // The name field still holds its surrounding spaces, which are trimmed in the file, while the
  // server keeps its scheme and final slash as typed.
  controller->serverField->setText("wss://new.example/");
  controller->connect();
  EXPECT_EQ(alerts.size(), 1u);
  EXPECT_EQ(Json("connection-settings.json"),
            (nlohmann::json{{"name", "Office"},
                            {"gatewayServer", "wss://new.example/"},
                            {"connect", true},
                            {"run", true}}));
  // The process runs as soon as connect() returns, but its script needs time to record the start,
  // hence the wait for the count.
  EXPECT_TRUE(controller->worker->isRunning());
  EXPECT_TRUE(WaitFor([&] { return Starts() == startsBefore + 1; }));
}

TEST_F(QuitFlowsTest, DisconnectWritesTheStoredValuesBackWithConnectFalse) {
  // The fields differ from the stored values, so the file shows which source was used: the stored
  // one, as long as it exists. Unlike quitting, disconnecting leaves run true.
  controller->nameField->setText("Edited");
  controller->serverField->setText("edited.example");
  controller->disconnect();
  EXPECT_EQ(
      Json("connection-settings.json"),
      (nlohmann::json{
          {"name", "Desk"}, {"gatewayServer", "gw.example"}, {"connect", false}, {"run", true}}));
  EXPECT_TRUE(controller->worker->isRunning());  // neither started nor stopped

  // Without the file, the unsaved field texts are the fallback.
  std::filesystem::remove(File("connection-settings.json"));
  controller->disconnect();
  EXPECT_EQ(Json("connection-settings.json"), (nlohmann::json{{"name", "Edited"},
                                                              {"gatewayServer", "edited.example"},
                                                              {"connect", false},
                                                              {"run", true}}));
}

}  // namespace

}  // namespace orvelle::connection_app
