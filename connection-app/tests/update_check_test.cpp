// The update check through the controller: the precondition, the button states, each completion
// path with its clean-up and message, the installer hand-off and the report at the next start.
// The gateway is a real HTTPS server; the background jobs run when the test delivers them, or
// on real threads where the app's responsiveness is the point.

#include <unistd.h>

#include <QPushButton>
#include <QSignalSpy>

#include <test_gateway.h>

#include "controller_fixture.h"
#include "update/update_archive.h"
#include "update/update_server.h"
#include "update_test_archives.h"

namespace orvelle::connection_app {
namespace {

namespace fs = std::filesystem;
using orvelle::testing::GatewayResponse;
using orvelle::testing::Ok;
using orvelle::testing::TestCertificates;
using orvelle::testing::TestGateway;

// The digest and size come from the archive passed in, so the manifest matches whatever bytes the
// test serves, valid zip or not.
std::string Manifest(const std::string& version, const std::string& archive) {
  return nlohmann::json{
      {"version", version}, {"sha256", UpdateHash(archive)}, {"bytes", archive.size()}}
      .dump();
}

// Each test gets its own gateway and controller, while the certificates are made once and shared
// by the suite. Files are written first and Launch follows, and a test that changes the files
// calls Launch again. Jobs wait in the background object until the test delivers them, which lets
// a test look at the state between two steps of the check.
class UpdateCheckTest : public ControllerTest {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "update-check-XXXXXX").string();
    certificateFolder_ = new fs::path(::mkdtemp(pattern.data()));
    std::string error;
    // On failure certificates_ stays null, and the assertion in SetUp then fails each test instead
    // of letting it dereference nothing.
    if (auto made = TestCertificates::Make(*certificateFolder_, error))
      certificates_ = new TestCertificates(*made);
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(*certificateFolder_, ignored);
    delete certificateFolder_;
    delete certificates_;
  }

  void SetUp() override {
    ASSERT_TRUE(certificates_);
    // The gateway comes before the settings because its port is known only once it is up, and the
    // settings below have to name that port.
    gateway =
        std::make_unique<TestGateway>(certificates_->selfSignedCert, certificates_->selfSignedKey);
    ASSERT_TRUE(gateway->ok()) << gateway->error();
    Write("connection-settings.json",
          nlohmann::json{{"name", "Desk"},
                         {"gatewayServer", "127.0.0.1:" + std::to_string(gateway->port())},
                         {"connect", true},
                         {"run", true}}
              .dump());
    // The test certificate is self-signed, so its digest is put in the app's configuration for the
    // connection to go by.
    Write("appsettings.Local.json",
          nlohmann::json{{"CertificateSha256", certificates_->selfSignedSha256}}.dump());
    Write("VelmarGatewayConnection.app/Contents/Resources/Install-Update.sh", "installer\n");
    // StagingFolders iterates over this folder and would throw if it did not exist, so it is made
    // even for tests in which nothing is staged.
    fs::create_directories(File("tmp"));
    Launch();
  }

  // A fresh controller with its windows, its staging folders made in tmp/.
  void Launch() {
    MakeControllerWithWindows();
    controller->temporaryFolder = File("tmp");
  }

  // Both files sit under the platform's folder on the gateway. The manifest is not checked against
  // the archive here, so a test may serve a pair that disagrees.
  void Serve(const std::string& manifest, const std::string& archive) {
    gateway->serve(std::string(kUpdatePlatformFolder) + "latest.json", Ok(manifest));
    gateway->serve(std::string(kUpdatePlatformFolder) + "release.zip", Ok(archive));
  }

  // The staging folders that exist now.
  std::vector<fs::path> StagingFolders() const {
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(File("tmp"))) folders.push_back(entry.path());
    return folders;
  }

  void ExpectButtons(const QString& title, bool enabled) const {
    // The update control exists twice, in two places of the interface, and both must show the same
    // title and state at every step.
    for (QPushButton* button : {controller->updateButton, controller->panelUpdateButton}) {
      EXPECT_EQ(button->text(), title);
      EXPECT_EQ(button->isEnabled(), enabled);
    }
  }

  // Runs the check's background steps one after the other, as their results arrive.
  void DeliverAll() {
    while (background->pending() > 0) background->deliverPending();
  }

  // Holds just the required members, the smallest archive that is accepted.
  std::string ValidArchive() { return MakeZip(File("archives"), RequiredMembers()); }

  std::unique_ptr<TestGateway> gateway;
  static fs::path* certificateFolder_;
  static TestCertificates* certificates_;
};

fs::path* UpdateCheckTest::certificateFolder_ = nullptr;
TestCertificates* UpdateCheckTest::certificates_ = nullptr;

// The gw.example addresses are not contacted: the test only counts whether a job was queued and
// does not deliver it.
TEST_F(UpdateCheckTest, OnlyAPlainHttpsOrWssServerStartsACheck) {
  struct Row {
    const char* label;
    std::optional<std::string> settings;
    std::optional<std::string> config;
    bool starts;
  };
  // The default from config.xml stands in when the setting is absent or not a string. An empty
  // string counts as a given value, so it is refused even though a usable default exists.
  const Row rows[] = {
      {"host and port", R"({"gatewayServer":"gw.example:8443"})", std::nullopt, true},
      {"wss with a slash", R"({"gatewayServer":"wss://gw.example/"})", std::nullopt, true},
      {"http", R"({"gatewayServer":"http://gw.example"})", std::nullopt, false},
      {"scheme in capitals", R"({"gatewayServer":"HTTPS://gw.example"})", std::nullopt, false},
      {"a path", R"({"gatewayServer":"https://gw.example/x"})", std::nullopt, false},
      {"no settings file: the config.xml default", std::nullopt,
       "<config><gatewayServer>gw.example</gatewayServer></config>", true},
      {"server not a string: the default", R"({"gatewayServer":5})",
       "<config><gatewayServer>gw.example</gatewayServer></config>", true},
      {"neither", std::nullopt, std::nullopt, false},
      {"present but empty: no fallback", R"({"gatewayServer":""})",
       "<config><gatewayServer>gw.example</gatewayServer></config>", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::error_code ignored;
    // Removes what SetUp or the previous row left, since a row without settings has to start with
    // no such file.
    fs::remove(File("connection-settings.json"), ignored);
    fs::remove(File("config.xml"), ignored);
    if (row.settings) Write("connection-settings.json", *row.settings);
    if (row.config) Write("config.xml", *row.config);
    Launch();
    // Starting the controller may raise alerts of its own, and only those of the check are
    // counted.
    alerts.clear();
    const int pendingBefore = background->pending();  // the service line's probe, for one
    controller->checkForUpdates();
    EXPECT_EQ(controller->updating, row.starts);
    // Compared as a difference because other jobs may be waiting already. A refused server must
    // not queue even one.
    EXPECT_EQ(background->pending() - pendingBefore, row.starts ? 1 : 0);
    if (row.starts) {
      EXPECT_TRUE(alerts.empty());
      ExpectButtons("Checking…", false);
    } else {
      ASSERT_EQ(alerts.size(), 1u);
      EXPECT_EQ(alerts[0].messageText, "Orvelle Remote Control updates");
      EXPECT_EQ(alerts[0].informativeText,
                "Save a valid HTTPS gateway server before checking for updates.");
      ExpectButtons("Check for updates", true);
    }
  }
}

// Nothing is delivered here, so the first check stays in progress during the later calls and
// clicks.
TEST_F(UpdateCheckTest, APressWhileACheckRunsDoesNothing) {
  Serve(Manifest("2026.1.2.3", "x"), "x");
  const int pendingBefore = background->pending();
  controller->checkForUpdates();
  controller->checkForUpdates();
  for (QPushButton* button : {controller->updateButton, controller->panelUpdateButton}) {
    // Qt ignores click() on a disabled button. Enabling it first shows that the check itself
    // refuses a second run and does not lean on the button's state.
    button->setEnabled(true);  // even a control that could still be pressed
    button->click();
  }
  EXPECT_EQ(background->pending() - pendingBefore, 1);
  EXPECT_TRUE(alerts.empty());
}

TEST_F(UpdateCheckTest, EveryEndingCleansUpBeforeItsMessage) {
  const std::string archive = ValidArchive();
  // Two of the required members only. Its manifest is built from the same bytes, so the size and
  // digest pass and the archive is turned down later, for what it contains.
  const std::string incomplete =
      MakeZip(File("archives"), {{"Tessaro", "w"}, {"VelmarDisplaySettings", "t"}});
  struct Row {
    const char* label;
    std::string running;  // CFBundleVersion
    std::string manifest;
    GatewayResponse archive;
    bool installer;
    bool downloads;  // got as far as "Downloading…"
    std::string message;
  };
  GatewayResponse missing;
  missing.status = 404;
  // Running version "7" counts as older than 2026.1.2.3, so those rows go past the comparison. An
  // older offer ends like an equal one, and the message names the running version, not the offered
  // one.
  const Row rows[] = {
      {"up to date", "2026.1.2.3", Manifest("2026.1.2.3", archive), Ok(archive), true, false,
       "You are up to date (version 2026.1.2.3)."},
      {"the gateway offers an older version", "2026.2.0.0", Manifest("2026.1.2.3", archive),
       Ok(archive), true, false, "You are up to date (version 2026.2.0.0)."},
      {"invalid manifest", "7", R"({"version":"2026.1.2"})", Ok(archive), true, false,
       "Could not obtain a valid Mac update from the gateway."},
      {"no archive", "7", Manifest("2026.1.2.3", archive), missing, true, true,
       "The update could not be downloaded."},
      {"archive rejected after staging", "7", Manifest("2026.1.2.3", incomplete), Ok(incomplete),
       true, true, "Incomplete Mac update."},
      {"installer missing from the app", "7", Manifest("2026.1.2.3", archive), Ok(archive), false,
       true, "The local update installer is missing."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Written before Launch, so that the new controller finds this version.
    WriteInfoPlist("<key>CFBundleVersion</key><string>" + row.running + "</string>");
    const fs::path installer =
        File("VelmarGatewayConnection.app/Contents/Resources/Install-Update.sh");
    std::error_code ignored;
    // The installer is written back as well as removed, because an earlier row may have left it in
    // the other state.
    if (row.installer)
      Write("VelmarGatewayConnection.app/Contents/Resources/Install-Update.sh", "installer\n");
    else
      fs::remove(installer, ignored);
    gateway->serve(std::string(kUpdatePlatformFolder) + "latest.json", Ok(row.manifest));
    gateway->serve(std::string(kUpdatePlatformFolder) + "release.zip", row.archive);
    Launch();
    alerts.clear();
    // These start with the opposite of what is expected, so the checks cannot pass unless the
    // alert handler really ran.
    std::vector<fs::path> stagedAtAlert = {fs::path("not asked")};
    bool updatingAtAlert = true;
    QString titleAtAlert;
    // Runs at the moment the message is shown, so it records whether the clean-up had already
    // happened by then. Looking only after the check had ended would not reveal the order. It also
    // has to store the alert itself, since the size of that list is checked below.
    controller->answerAlert = [&](const Alert& alert) {
      alerts.push_back(alert);
      stagedAtAlert = StagingFolders();
      updatingAtAlert = controller->updating;
      titleAtAlert = controller->updateButton->text();
      return 0;
    };

    controller->checkForUpdates();
    // Delivers the manifest's job only. Afterwards the check has either ended or queued the
    // archive's job, which is why the "Downloading…" state can be seen here.
    background->deliverPending();
    if (row.downloads) {
      ExpectButtons("Downloading…", false);
      ASSERT_EQ(background->pending(), 1);  // the archive's job
    }
    DeliverAll();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].messageText, "Orvelle Remote Control updates");
    EXPECT_EQ(alerts[0].informativeText.toStdString(), row.message);
    EXPECT_TRUE(stagedAtAlert.empty());
    EXPECT_FALSE(updatingAtAlert);
    EXPECT_EQ(titleAtAlert, "Check for updates");
    ExpectButtons("Check for updates", true);
    // None of these endings may reach the installer.
    EXPECT_TRUE(services->programsStarted.empty());
  }
}

TEST_F(UpdateCheckTest, ConsentStartsTheInstallerAndQuitsKeepingConnect) {
  const std::string archive = ValidArchive();
  Serve(Manifest("2026.1.2.3", archive), archive);
  // The spy has to be in place before the check, because the signal is sent while the jobs are
  // being delivered.
  QSignalSpy ended(controller.get(), &ConnectionController::terminated);
  // Answers are button positions: 0 is "Install and restart", 1 is "Cancel".
  answers = {0};
  controller->checkForUpdates();
  DeliverAll();

  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].messageText, "Install Mac update 2026.1.2.3");
  EXPECT_EQ(alerts[0].informativeText,
            "The app will disconnect briefly and restart. Your settings and capture permissions "
            "will be preserved.");
  EXPECT_EQ(alerts[0].buttons, (QStringList{"Install and restart", "Cancel"}));
  ASSERT_EQ(StagingFolders().size(), 1u);
  const fs::path staging = StagingFolders()[0];
  // rfind with position 0 looks only at the start, so this tests for a prefix; the rest of the
  // name varies.
  EXPECT_EQ(staging.filename().string().rfind("OrvelleRemoteUpdate.", 0), 0u);
  ASSERT_EQ(services->programsStarted.size(), 1u);
  // The controller lives in the test's own process, so the process id handed to the script is the
  // one getpid returns here.
  EXPECT_EQ(services->programsStarted[0],
            (std::vector<std::string>{"/bin/sh", (staging / "install.sh").string(),
                                      staging.string(), runtime.string(), bundle.toStdString(),
                                      std::to_string(::getpid()), "2026.1.2.3"}));
  // The script gets the staging folder whole, with the app's own installer in it.
  EXPECT_EQ(*Contents("tmp/" + staging.filename().string() + "/install.sh"), "installer\n");
  // Each entry is something the preparation step leaves behind. They must survive the quit, unlike
  // after the other endings, where the staging folder is removed.
  for (const char* entry : {"release.zip", "payload/Tessaro.dll", "hashes.txt", "files.txt"})
    EXPECT_TRUE(fs::exists(staging / entry)) << entry;
  // The quit asks nothing and keeps the choice to be connected.
  EXPECT_TRUE(controller->updateRestart);
  EXPECT_EQ(ended.count(), 1);
  // The defaults given to value() are the opposite of what is expected, so a key missing from the
  // file fails the check as surely as a wrong one.
  EXPECT_EQ(Json("connection-settings.json")->value("connect", false), true);
  EXPECT_EQ(Json("connection-settings.json")->value("run", true), false);
  // With the installer started the check stays marked as running and the buttons stay disabled, so
  // no second update can begin while the app quits.
  EXPECT_TRUE(controller->updating);
  ExpectButtons("Downloading…", false);
}

// Both rows get as far as the consent question, with the archive fully staged, and must then
// return to the state before the check.
TEST_F(UpdateCheckTest, CancelAndAFailedStartLeaveNothingStaged) {
  const std::string archive = ValidArchive();
  Serve(Manifest("2026.1.2.3", archive), archive);
  struct Row {
    const char* label;
    int answer;
    bool starts;
    std::vector<std::string> messages;  // the alerts after the consent question
  };
  const Row rows[] = {
      {"Cancel", 1, true, {}},
      {"the installer fails to start", 0, false, {"Could not start the update installer."}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // A new controller for each row, so that flags and button titles from the row before cannot
    // carry over.
    Launch();
    // Decides whether the fake reports the installer as started. In the Cancel row it would have
    // succeeded, so only the answer stops it.
    services->startsProgram = row.starts;
    QSignalSpy ended(controller.get(), &ConnectionController::terminated);
    alerts.clear();
    answers = {row.answer};
    controller->checkForUpdates();
    DeliverAll();
    ASSERT_EQ(alerts.size(), 1 + row.messages.size());
    EXPECT_EQ(alerts[0].messageText, "Install Mac update 2026.1.2.3");
    for (std::size_t i = 0; i < row.messages.size(); ++i)
      EXPECT_EQ(alerts[i + 1].informativeText.toStdString(), row.messages[i]);
    EXPECT_TRUE(StagingFolders().empty());
    EXPECT_FALSE(controller->updating);
    // A restart flag left set would make a later ordinary quit behave like an update, so it must
    // be down after a failed start too.
    EXPECT_FALSE(controller->updateRestart);
    EXPECT_EQ(ended.count(), 0);
    ExpectButtons("Check for updates", true);
  }
}

TEST_F(UpdateCheckTest, AFailedInstallIsReportedOnceAtTheNextStart) {
  struct Row {
    const char* label;
    std::string text;
    bool shown;
    bool deleted;
  };
  // Only text that begins with "Update failed", in that exact case, is shown, but any readable
  // result is deleted. Text that is not UTF-8 is neither shown nor deleted.
  const Row rows[] = {
      {"a failure", "Update failed: the files could not be replaced.\n", true, true},
      {"a success", "Updated to version 2026.1.2.3.\n", false, true},
      {"the same words in lower case", "update failed: x\n", false, true},
      {"not UTF-8", "Update failed: \xff\n", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Write("update-result.txt", row.text);
    Launch();
    alerts.clear();
    controller->reportInstallerResult();
    ASSERT_EQ(alerts.size(), row.shown ? 1u : 0u);
    if (row.shown) {
      EXPECT_EQ(alerts[0].messageText, "Orvelle Remote Control updates");
      // The file's text is shown whole, its final line feed included.
      EXPECT_EQ(alerts[0].informativeText.toStdString(), row.text);
    }
    EXPECT_EQ(fs::exists(File("update-result.txt")), !row.deleted);
    // A second call stands for a later start. It must stay silent both when the file is gone and
    // in the row where it was left in place.
    controller->reportInstallerResult();
    EXPECT_EQ(alerts.size(), row.shown ? 1u : 0u);  // never twice
    std::error_code ignored;
    // Clears the file the unreadable row leaves behind.
    fs::remove(File("update-result.txt"), ignored);
  }
}

// The whole check on real threads: while 256 MiB arrive (held half way by the gateway), the tick
// keeps running on the main thread.
TEST_F(UpdateCheckTest, TheTickRunsWhileTheArchiveDownloads) {
  WriteSleepingWorker();
  // Exactly as long as the limit allows, so the download is as slow as an accepted one can be and
  // is not refused for its size.
  std::string archive(kArchiveLimit, '\0');
  // Writes the page number's low byte at the start of every 4096 bytes, for example 2 at offset
  // 8192, so that the body is not uniform. The pattern repeats after 256 pages, or 1 MiB.
  for (std::size_t i = 0; i < archive.size(); i += 4096) archive[i] = static_cast<char>(i >> 12);
  GatewayResponse held = Ok(archive);
  held.pauseAfter = kArchiveLimit / 2;
  gateway->serve(std::string(kUpdatePlatformFolder) + "latest.json",
                 Ok(Manifest("2026.1.2.3", archive)));
  gateway->serve(std::string(kUpdatePlatformFolder) + "release.zip", held);
  // Must be replaced before the check starts, or its jobs would wait for a delivery that this test
  // does not make.
  controller->background = MakeThreadedBackgroundWork();
  int ticks = 0;
  // Connected on the test's own thread, where the timer lives, so the counter needs no lock.
  QObject::connect(&controller->tickTimer, &QTimer::timeout, [&] { ++ticks; });
  controller->tickTimer.start();

  controller->checkForUpdates();
  // The gateway holding one response proves that the download is under way. The ticks counted from
  // here on therefore fall within it and not before it.
  ASSERT_TRUE(WaitFor([&] { return gateway->paused() == 1; }, std::chrono::seconds(60)));
  EXPECT_EQ(controller->updateButton->text(), "Downloading…");
  const int ticksBefore = ticks;
  // Two further ticks, not one, since a single timeout might already have been due when the count
  // was taken.
  ASSERT_TRUE(WaitFor([&] { return ticks >= ticksBefore + 2; }));
  EXPECT_TRUE(alerts.empty());  // still downloading
  gateway->release();
  ASSERT_TRUE(WaitFor([&] { return !alerts.empty(); }, std::chrono::seconds(120)));
  // The manifest matches these bytes, so this message, and not the checksum one, shows that the
  // whole body arrived unchanged and was refused only for not being a zip.
  EXPECT_EQ(alerts[0].informativeText, "Invalid update archive.");
  EXPECT_TRUE(StagingFolders().empty());
}

}  // namespace
}  // namespace orvelle::connection_app
