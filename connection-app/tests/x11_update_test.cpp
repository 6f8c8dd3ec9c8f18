// The built app updating itself on a real desktop: the test gateway serves a release made by
// scripts/release, the person presses "Check for updates" and then Return in the question, and
// the installer script replaces the app, which starts again in its new version, still connected.
// A second release that cannot run is refused by the script, and the old version reports that
// once at its next start.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <sstream>

#include <file_text.h>
#include <test_gateway.h>
#include <x_server.h>

#include "controller_fixture.h"
#include "update/update_server.h"
#include "x11_outside_app.h"

namespace orvelle::connection_app {
namespace {

namespace fs = std::filesystem;
using orvelle::testing::FileText;
using orvelle::testing::Ok;
using orvelle::testing::RunProcess;
using orvelle::testing::TestCertificates;
using orvelle::testing::TestGateway;

std::vector<std::string> Windows(const std::string& name) {
  std::istringstream ids(RunOnDisplay({"xdotool", "search", "--onlyvisible", "--name", name}));
  std::vector<std::string> windows;
  for (std::string id; ids >> id;) windows.push_back(id);
  return windows;
}

class SelfUpdateTest : public ControllerTest {
 protected:
  SelfUpdateTest() {
    fs::copy(BUNDLE_DIR, File("VelmarGatewayConnection.app"),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::copy_file(STAND_IN_WORKER, File("Tessaro"));
    std::string error;
    fs::create_directories(File("certificates"));
    std::optional<TestCertificates> made = TestCertificates::Make(File("certificates"), error);
    EXPECT_TRUE(made) << error;
    if (made) certificates_ = *made;
    gateway_ =
        std::make_unique<TestGateway>(certificates_.selfSignedCert, certificates_.selfSignedKey);
    Write("connection-settings.json",
          nlohmann::json{{"name", "Desk"},
                         {"gatewayServer", "127.0.0.1:" + std::to_string(gateway_->port())},
                         {"connect", true},
                         {"run", true}}
              .dump());
    Write("appsettings.Local.json",
          nlohmann::json{{"CertificateSha256", certificates_.selfSignedSha256}}.dump());
    // The worker of a release: the stand-in and a placeholder assembly.
    Write("worker/Tessaro", FileText(STAND_IN_WORKER), 0755);
    Write("worker/Tessaro.dll", "placeholder assembly\n");
  }
  ~SelfUpdateTest() override {
    gateway_.reset();
    // The app, its workers and the installer all name the runtime folder on their command line.
    const std::string mine = runtime.string();
    for (int round = 0; round < 3; ++round)
      for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string command = FileText(entry.path() / "cmdline");
        if (command.find(mine) != std::string::npos && std::stoi(pid) != ::getpid())
          ::kill(std::stoi(pid), SIGKILL);
      }
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }

  // Makes a release with scripts/release from the build at buildDir and serves it.
  void Publish(const std::string& version, const fs::path& buildDir) {
    const fs::path out = File("release-" + version);
    orvelle::testing::ProcessResult made =
        RunProcess({SOURCE_DIR "/scripts/release", version, File("worker").string(), out.string()},
                   "", {"BUILD_DIR=" + buildDir.string()}, 600);
    ASSERT_EQ(made.status, 0) << made.err;
    gateway_->serve(std::string(kUpdatePlatformFolder) + "latest.json",
                    Ok(FileText(out / "latest.json")));
    gateway_->serve(std::string(kUpdatePlatformFolder) + "release.zip",
                    Ok(FileText(out / "release.zip")));
  }

  std::string BundleVersion() const {
    const std::string plist = FileText(File("VelmarGatewayConnection.app/Contents/Info.plist"));
    const std::size_t key = plist.find("<key>CFBundleVersion</key>");
    const std::size_t start = plist.find("<string>", key) + 8;
    return plist.substr(start, plist.find("</string>", start) - start);
  }

  // Presses the main window's "Check for updates" button with the pointer, as a person does.
  void PressCheckForUpdates() {
    for (const std::string& window : Windows("^Orvelle Remote Control$")) {
      if (RunOnDisplay({"xdotool", "getwindowgeometry", window}).find("500x559") ==
          std::string::npos)
        continue;
      RunOnDisplay({"xdotool", "windowactivate", "--sync", window});
      // The button's frame is 24, 411, 240 × 30 in the window.
      RunOnDisplay({"xdotool", "mousemove", "--window", window, "144", "426", "click", "1"});
      return;
    }
    ADD_FAILURE() << "no main window";
  }

  // The app's main window and sharing panel, plus `alerts` alerts above them.
  bool AppShows(std::size_t alertsOpen) {
    return WaitFor([&] { return Windows("^Orvelle Remote Control$").size() == 2 + alertsOpen; },
                   std::chrono::seconds(60));
  }

  std::optional<int> Exited(pid_t app) {
    int status = 0;
    if (::waitpid(app, &status, WNOHANG) != app) return std::nullopt;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  TestCertificates certificates_;
  std::unique_ptr<TestGateway> gateway_;
};

TEST_F(SelfUpdateTest, TheAppInstallsANewerBuildOfItselfAndKeepsConnect) {
  ASSERT_TRUE(gateway_->ok()) << gateway_->error();
  Publish("2026.1.2.3", BUILD_ROOT);
  const std::string executable =
      File("VelmarGatewayConnection.app/Contents/MacOS/VelmarGatewayConnection").string();
  const std::string builtApp = FileText(executable);
  const pid_t app = orvelle::testing::StartProcess({executable});
  ASSERT_GT(app, 0);
  ASSERT_TRUE(AppShows(0));
  ASSERT_TRUE(WaitFor([&] { return Contents(".runtime-file-identity-version").has_value(); }));
  const std::string oldVersion = *Contents(".runtime-file-identity-version");
  EXPECT_NE(oldVersion, "2026.1.2.3");

  PressCheckForUpdates();
  ASSERT_TRUE(AppShows(1)) << "no question to install";
  RunOnDisplay({"xdotool", "key", "Return"});  // "Install and restart", the default
  std::optional<int> status;
  ASSERT_TRUE(WaitFor([&] { return (status = Exited(app)).has_value(); }));
  EXPECT_EQ(*status, 0);

  // The installer starts the new version, which refreshes the worker's files for it.
  ASSERT_TRUE(WaitFor([&] { return Contents(".runtime-file-identity-version") == "2026.1.2.3"; },
                      std::chrono::seconds(60)));
  EXPECT_EQ(BundleVersion(), "2026.1.2.3");
  ASSERT_TRUE(AppShows(0));
  EXPECT_FALSE(fs::exists(File("update-result.txt")));  // a success report, read and dropped
  EXPECT_EQ(Json("connection-settings.json"),
            (nlohmann::json{{"name", "Desk"},
                            {"gatewayServer", "127.0.0.1:" + std::to_string(gateway_->port())},
                            {"connect", true},
                            {"run", true}}));
  EXPECT_EQ(FileText(File("Tessaro.dll")), "placeholder assembly\n");

  // A release whose app is not a program for this computer is refused by the installer.
  const fs::path broken = File("broken-build");
  fs::create_directories(broken / "bin");
  fs::copy(fs::path(BUILD_ROOT) / "bin/VelmarGatewayConnection.app",
           broken / "bin/VelmarGatewayConnection.app", fs::copy_options::recursive);
  fs::copy_file(fs::path(BUILD_ROOT) / "bin/VelmarDisplaySettings",
                broken / "bin/VelmarDisplaySettings");
  Write("broken-build/bin/VelmarGatewayConnection.app/Contents/MacOS/VelmarGatewayConnection",
        "#!/bin/sh\nexit 1\n", 0755);
  Publish("2026.1.2.4", broken);
  const std::string windowPid =
      RunOnDisplay({"xdotool", "getwindowpid", Windows("^Orvelle Remote Control$").at(0)});
  ASSERT_FALSE(windowPid.empty());
  const pid_t updated = std::stoi(windowPid);
  PressCheckForUpdates();
  ASSERT_TRUE(AppShows(1)) << "no question to install";
  RunOnDisplay({"xdotool", "key", "Return"});
  ASSERT_TRUE(WaitFor([&] { return !fs::exists("/proc/" + std::to_string(updated)); },
                      std::chrono::seconds(60)));
  // The old version comes back and shows the report, once.
  ASSERT_TRUE(WaitFor(
      [&] {
        return !fs::exists(File("update-result.txt")) &&
               Windows("^Orvelle Remote Control$").size() == 3;
      },
      std::chrono::seconds(60)));
  EXPECT_EQ(BundleVersion(), "2026.1.2.3");
  EXPECT_EQ(FileText(executable), builtApp);
}

}  // namespace
}  // namespace orvelle::connection_app
