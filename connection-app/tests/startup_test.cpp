// The startup button with its two alerts, the Screen Sharing settings button and the service line,
// on real entry files in a private autostart folder, with the probe's answers and timing faked.

#include <sys/stat.h>
#include <fstream>

#include <x_server.h>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "controller_fixture.h"
#include "startup/startup_entry.h"

namespace orvelle::connection_app {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives one controller through its startup registration and its Screen Sharing probe, then
// compares the alerts, the entry file on disk and the service texts. The fixture builds the
// windows under a faked clock, which leaves a first probe pending, so each test decides the order:
// deliver that probe first to settle the sharing state, or act while its answer is still open.
// Alert replies are queued in answers before the call that raises the alert, 0 being the first
// button. What was registered is judged by reading the entry again from disk as well as by the
// button's title.
const QString kSecondLine = "\nUnlock uses Apple's service; startup begins after sign-in.";
// Informative text of the second alert, which follows a confirmed change when the entry found on
// disk is not this app's own.
const QString kUnfamiliar = "An unfamiliar startup entry uses this name. It was left unchanged.";

class StartupTest : public ControllerTest {
 protected:
  // The clock is replaced before the windows are built, because building them refreshes the
  // service line and starts the first probe, and the start time of that probe has to come from
  // now_ for the 15 s limit to be testable.
  StartupTest() {
    MakeController();
    controller->uptime = [this] { return now_; };
    controller->buildWindows();
  }

  // Only names the path. The autostart folder does not exist until WriteEntry or a registration
  // makes it, which some tests rely on to show that nothing was touched.
  fs::path Entry() const {
    return runtime / "config/autostart/orvelle.remote-control.startup.desktop";
  }
  std::string Executable() const { return controller->executablePath.toStdString(); }
  // Replaces whatever entry is there, making the folder if needed. Binary mode keeps the bytes
  // exactly as given, so that they can be compared afterwards.
  void WriteEntry(const std::string& text) const {
    fs::create_directories(Entry().parent_path());
    std::ofstream(Entry(), std::ios::binary) << text;
  }
  // Gives no value when ReadStartupFile returns none, so comparing it with an expected text fails
  // for a missing entry instead of matching an empty one.
  std::optional<std::string> EntryText() const {
    std::optional<StartupFile> file = ReadStartupFile(Entry());
    return file ? std::optional(file->content) : std::nullopt;
  }
  // An entry counts only if it is recognised as belonging to this controller's own executable
  // path; a missing one counts as not registered.
  bool Registered() const {
    std::optional<std::string> text = EntryText();
    return text && IsOwnStartupEntry(*text, Executable());
  }
  QString ServiceText() const { return controller->serviceStatus->text(); }
  QString ButtonTitle() const { return controller->serviceButton->text(); }
  // Delivers the probe started so far with the given answer.
  void FinishProbe(TcpProbeResult result) {
    // The probe was started before this call, so its answer must be in place before delivery. The
    // assertion also proves that exactly one probe was outstanding; when it fails it leaves only
    // this helper, and the calling test goes on.
    services->probeResult = result;
    ASSERT_EQ(background->deliverPending(), 1);
  }
  void Advance(std::chrono::milliseconds step) { now_ += step; }

  // Moves only through Advance. In a test that never calls it no time passes, so a second probe
  // there cannot be due to the 15 s limit running out.
  std::chrono::steady_clock::time_point now_{1000s};
};

// Leaves the first probe unanswered on purpose, so the service counts as not ready and registering
// has to lead on to the settings. The window is hidden beforehand to show that the call brings it
// back before asking.
TEST_F(StartupTest, RegisteringWritesAValidOwnerOnlyEntryAndOpensTheSharingSettings) {
  ASSERT_FALSE(fs::exists(Entry().parent_path()));
  controller->window->hide();
  answers = {0};
  controller->changeServiceRegistration();

  EXPECT_TRUE(controller->window->isVisible());
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].messageText, "Register as service");
  EXPECT_EQ(alerts[0].informativeText,
            "Register this app to start automatically after sign-in? Apple Screen Sharing handles "
            "the Mac lock screen and must be enabled for your account in Sharing settings. "
            "Registration does not change Screen Recording, Accessibility, FileVault or automatic "
            "login. A gateway sign-in route must be configured for a new Mac.");
  EXPECT_EQ(alerts[0].buttons, (QStringList{"Register", "Cancel"}));

  EXPECT_TRUE(Registered());
  struct stat st {};
  ASSERT_EQ(::stat(Entry().c_str(), &st), 0);
  // The mask keeps the permission, set-id and sticky bits and drops the file type, so 0600 means
  // read and write for the owner and nothing else.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  testing::ProcessResult validated = testing::RunProcess({"desktop-file-validate", Entry()});
  EXPECT_EQ(validated.status, 0) << validated.out << validated.err;
  EXPECT_EQ(ButtonTitle(), "Server unregister");
  EXPECT_EQ(ServiceText(),
            "Startup registered · Screen Sharing needs approval in Settings" + kSecondLine);

  // The service was not answering: its settings open, and the next refresh probes again although
  // the first probe (from building the window) is still under way.
  EXPECT_EQ(services->sharingSettingsOpened, 1);
  // Opening the settings cleared the recorded start time. The faked clock has not moved, so with
  // that time still set the refresh after the completion would start no probe and the pending
  // count below would be 0.
  EXPECT_FALSE(controller->lastServiceProbe);
  FinishProbe(TcpProbeResult::kRefused);
  EXPECT_EQ(background->pending(), 1);
}

// The probe is delivered before registering, so sharing is already known to be ready when the
// decision about opening the settings is made.
TEST_F(StartupTest, RegisteringWhileTheServiceAnswersOpensNoSettings) {
  FinishProbe(TcpProbeResult::kAnswering);
  EXPECT_EQ(ServiceText(), "Startup not registered · Screen Sharing enabled" + kSecondLine);
  answers = {0};
  controller->changeServiceRegistration();
  EXPECT_TRUE(Registered());
  EXPECT_EQ(ServiceText(), "Startup registered · Screen Sharing enabled" + kSecondLine);
  EXPECT_EQ(services->sharingSettingsOpened, 0);
  EXPECT_EQ(alerts.size(), 1u);
}

TEST_F(StartupTest, AForeignEntryIsShownAsNotRegisteredAndLeftByteForByte) {
  const std::string executable = Executable();
  // Each row fails the ownership check in its own way: our path under a foreign label, our format
  // with a foreign path, our label and path with an extra argument, and bytes that are no entry at
  // all. The last one ends in 0xff, which is never valid UTF-8, so rewriting it as decoded text
  // would show.
  const struct {
    const char* name;
    std::string text;
  } rows[] = {
      {"another label", "[Desktop Entry]\nType=Application\nName=x\nExec=\"" + executable +
                            "\"\nX-Orvelle-Label=someone.else\n"},
      {"another copy of the app",
       *StartupEntryText("/opt/elsewhere/VelmarGatewayConnection.app/Contents/MacOS/"
                         "VelmarGatewayConnection")},
      {"the path and a second argument",
       "[Desktop Entry]\nType=Application\nName=x\nExec=\"" + executable +
           "\" --hidden\nX-Orvelle-Label=orvelle.remote-control.startup\n"},
      {"not a desktop entry", "<plist version=\"1.0\"><dict/></plist>\n\x01\xff"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    WriteEntry(row.text);
    alerts.clear();
    answers = {0};
    controller->refreshServiceStatus();
    EXPECT_EQ(ButtonTitle(), "Register as service");
    EXPECT_TRUE(ServiceText().startsWith("Startup not registered · "));
    // The foreign entry leaves the button offering registration, so the first alert is the
    // ordinary one and the refusal comes only after it is confirmed.
    controller->changeServiceRegistration();
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0].messageText, "Register as service");
    EXPECT_EQ(alerts[1].messageText, "Orvelle Remote Control updates");
    EXPECT_EQ(alerts[1].informativeText, kUnfamiliar);
    EXPECT_EQ(alerts[1].buttons, QStringList{"OK"});
    EXPECT_EQ(EntryText(), row.text);
    EXPECT_EQ(services->sharingSettingsOpened, 0);
  }
}

// The file is looked at again after the alert: one that appeared, or replaced ours, while the
// alert was open is left alone.
TEST_F(StartupTest, AnEntryThatChangesWhileTheAlertIsOpenIsLeftAlone) {
  const std::string foreign = "[Desktop Entry]\nType=Application\nName=Other\nExec=other\n";
  // Takes the place of the queued answers, so it records the alerts itself. The swap happens
  // during the first alert only: the size is 1 just after the push, and 2 for the refusal that
  // follows. The rename puts a complete foreign file in place in one step, and returning 0
  // confirms the change.
  controller->answerAlert = [&](const Alert& alert) {
    alerts.push_back(alert);
    if (alerts.size() == 1) {
      fs::create_directories(Entry().parent_path());
      fs::path elsewhere = runtime / "other.desktop";
      std::ofstream(elsewhere, std::ios::binary) << foreign;
      fs::rename(elsewhere, Entry());
    }
    return 0;
  };
  controller->changeServiceRegistration();
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[0].messageText, "Register as service");
  EXPECT_EQ(alerts[1].informativeText, kUnfamiliar);
  EXPECT_EQ(EntryText(), foreign);

  // Clearing the list arms the swap again. This time our own entry is there when the alert opens,
  // so the removal is confirmed for a file that has meanwhile been replaced.
  alerts.clear();
  WriteEntry(*StartupEntryText(Executable()));
  controller->changeServiceRegistration();
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[0].messageText, "Server unregister");
  EXPECT_EQ(alerts[1].informativeText, kUnfamiliar);
  EXPECT_EQ(EntryText(), foreign);
}

TEST_F(StartupTest, UnregisteringRemovesTheEntryAndTheAppStaysConnected) {
  WriteWorker({});
  controller->startWorker();
  // The worker writes its status file in its own time. Without this wait the tick could find none
  // and show no connection.
  ASSERT_TRUE(WaitFor([&] { return Json("connection-status.json").has_value(); }));
  WriteEntry(*StartupEntryText(Executable()));
  controller->tick();
  EXPECT_EQ(ButtonTitle(), "Server unregister");
  ASSERT_EQ(controller->status->text(), "Connected to gateway.test");

  answers = {0};
  controller->changeServiceRegistration();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].messageText, "Server unregister");
  EXPECT_EQ(alerts[0].informativeText,
            "Remove automatic startup for this app? The running connection stays open. Apple's "
            "Screen Sharing and other remote-access tools remain enabled; use Screen Sharing "
            "settings if you want to turn off native unlock access.");
  EXPECT_EQ(alerts[0].buttons, (QStringList{"Unregister", "Cancel"}));
  EXPECT_FALSE(fs::exists(Entry()));
  // Only the entry goes; the folder, which can hold other programs' entries, stays.
  EXPECT_TRUE(fs::exists(Entry().parent_path()));
  EXPECT_EQ(ButtonTitle(), "Register as service");
  EXPECT_EQ(services->sharingSettingsOpened, 0);

  controller->tick();
  EXPECT_EQ(controller->status->text(), "Connected to gateway.test");
  // A single start and an empty termination log show that the worker kept running throughout, and
  // was not stopped and started again.
  EXPECT_TRUE(controller->worker->isRunning());
  EXPECT_EQ(Starts(), 1);
  EXPECT_TRUE(Lines("terminated.log").empty());
}

TEST_F(StartupTest, CancelChangesNothing) {
  // The unregistered pass has to come first, since the entry written for the other one would still
  // be there.
  for (bool registered : {false, true}) {
    SCOPED_TRACE(registered ? "registered" : "not registered");
    if (registered) WriteEntry(*StartupEntryText(Executable()));
    const std::optional<std::string> before = EntryText();
    alerts.clear();
    answers = {1};
    controller->changeServiceRegistration();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].buttons[1], "Cancel");
    EXPECT_EQ(EntryText(), before);
    // In the unregistered pass the folder must still be missing, so cancelling may not even
    // prepare it.
    EXPECT_EQ(fs::exists(Entry().parent_path()), registered);
    EXPECT_EQ(services->sharingSettingsOpened, 0);
  }
}

TEST_F(StartupTest, WhileAnUpdateCheckRunsTheButtonIsDisabledAndDoesNothing) {
  controller->updating = true;
  controller->refreshServiceStatus();
  EXPECT_FALSE(controller->serviceButton->isEnabled());
  controller->window->hide();
  // Called directly, past the disabled button, so the method has to check the flag itself. The
  // window staying hidden shows that it returns before bringing the window forward.
  controller->changeServiceRegistration();
  EXPECT_TRUE(alerts.empty());
  EXPECT_FALSE(controller->window->isVisible());
  EXPECT_FALSE(fs::exists(Entry()));

  controller->updating = false;
  controller->refreshServiceStatus();
  EXPECT_TRUE(controller->serviceButton->isEnabled());
}

TEST_F(StartupTest, AFailureShowsTheSystemErrorsDescription) {
  // The autostart folder cannot be made: its parent is a file.
  Write("config", "not a folder");
  std::error_code expected;
  // Makes the same attempt the app will make and keeps the error, so the expected text follows the
  // system's own wording.
  fs::create_directories(Entry().parent_path(), expected);
  ASSERT_TRUE(expected);
  answers = {0};
  controller->changeServiceRegistration();
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[1].messageText, "Orvelle Remote Control updates");
  EXPECT_EQ(alerts[1].informativeText, QString::fromStdString(expected.message()));
  EXPECT_EQ(ButtonTitle(), "Register as service");
  EXPECT_EQ(services->sharingSettingsOpened, 0);

  // No home folder: nothing to register into.
  services->autostart.reset();
  alerts.clear();
  answers = {0};
  controller->changeServiceRegistration();
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(
      alerts[1].informativeText,
      QString::fromStdString(std::make_error_code(std::errc::no_such_file_or_directory).message()));
}

// The clock runs from 1000 s to 1015.75 s at the 21st tick, which starts the second probe, then to
// 1031.75 s, where the timeout's refresh starts the third. One second later a refresh starts
// nothing, until opening the settings lifts the limit and the next tick starts the fourth.
TEST_F(StartupTest, TheProbeStartsAtMostOnceIn15SecondsAndNeverTwiceAtOnce) {
  // Building the window refreshed once and started the first probe.
  ASSERT_EQ(background->pending(), 1);
  FinishProbe(TcpProbeResult::kAnswering);
  ASSERT_EQ(services->probes().size(), 1u);
  EXPECT_EQ(services->probes()[0].host, "127.0.0.1");
  EXPECT_EQ(services->probes()[0].port, 5900);
  EXPECT_EQ(services->probes()[0].timeout, 200ms);
  EXPECT_TRUE(controller->nativeSharingReady);
  EXPECT_EQ(ServiceText(), "Startup not registered · Screen Sharing enabled" + kSecondLine);
  EXPECT_EQ(background->pending(), 0) << "the completion's refresh starts no probe";

  // Ticks 0.75 s apart: 20 ticks make 15 s, the 21st is past them.
  for (int tick = 1; tick <= 20; ++tick) {
    Advance(750ms);
    controller->tick();
    ASSERT_EQ(background->pending(), 0) << "tick " << tick;
  }
  Advance(750ms);
  controller->tick();
  EXPECT_EQ(background->pending(), 1);

  // While it runs, no second one starts. Its completion shows the result at once and, the start
  // being more than 15 s past by then, starts the next.
  Advance(16s);
  controller->refreshServiceStatus();
  EXPECT_EQ(background->pending(), 1);
  FinishProbe(TcpProbeResult::kTimeout);
  EXPECT_FALSE(controller->nativeSharingReady);
  EXPECT_EQ(ServiceText(),
            "Startup not registered · Screen Sharing needs approval in Settings" + kSecondLine);
  EXPECT_EQ(background->pending(), 1);
  // The third probe began at this same instant, so its completion finds no time passed and starts
  // no other.
  FinishProbe(TcpProbeResult::kAnswering);
  EXPECT_EQ(background->pending(), 0);
  EXPECT_EQ(services->probes().size(), 3u);

  // The settings button lets the next refresh probe at once.
  Advance(1s);
  controller->refreshServiceStatus();
  EXPECT_EQ(background->pending(), 0);
  controller->openScreenSharingSettings();
  EXPECT_EQ(services->sharingSettingsOpened, 1);
  EXPECT_EQ(background->pending(), 0);
  controller->tick();
  EXPECT_EQ(background->pending(), 1);
  FinishProbe(TcpProbeResult::kAnswering);
  EXPECT_EQ(services->probes().size(), 4u);
}

TEST_F(StartupTest, BeforeTheWindowExistsARefreshDoesNothing) {
  // Replaces the controller made by the fixture with one whose windows are not built. No start
  // time may be recorded here, or it could hold back the first real probe.
  MakeController();
  controller->refreshServiceStatus();
  EXPECT_EQ(background->pending(), 0);
  EXPECT_FALSE(controller->lastServiceProbe);
  EXPECT_FALSE(controller->serviceProbeRunning);
}

TEST_F(StartupTest, TheServiceLineIsTwoLines) {
  // Written after the windows were built, so the line shows it only because the probe's completion
  // refreshes and reads the entry again.
  WriteEntry(*StartupEntryText(Executable()));
  FinishProbe(TcpProbeResult::kAnswering);
  // Spelled out in full and not taken from kSecondLine, so a mistake in that constant cannot hide
  // here.
  EXPECT_EQ(ServiceText(),
            "Startup registered · Screen Sharing enabled\n"
            "Unlock uses Apple's service; startup begins after sign-in.");
  EXPECT_EQ(ServiceText().split('\n').size(), 2);
}

}  // namespace

}  // namespace orvelle::connection_app
