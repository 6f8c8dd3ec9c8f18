// The app from outside: the built bundle, copied next to a script worker, run as its own process.

#include <signal.h>
#include <unistd.h>
#include <fstream>
#include <utility>

#include <x_server.h>

#include "controller_fixture.h"

namespace orvelle::connection_app {

namespace {

// Running, and not a zombie waiting for a parent to reap it.
bool Running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

class AppProcessTest : public ControllerTest {
 protected:
  AppProcessTest() {
    const std::filesystem::path built = BUNDLE_DIR;
    std::filesystem::copy(built, File("VelmarGatewayConnection.app"),
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
  }
  // A test that stopped early must not leave the app or its endless worker behind.
  ~AppProcessTest() override {
    orvelle::testing::StopProcess(app);
    for (const std::string& pid : Lines("starts.log")) ::kill(-std::stoi(pid), SIGKILL);
  }
  pid_t app = -1;
};

TEST_F(AppProcessTest, StartsTheWorkerWhichOutlivesTheApp) {
  WriteWorker({});
  Write("connection-settings.json",
        R"({"name":"Desk","gatewayServer":"gw.example","connect":false,"run":false})");
  app = orvelle::testing::StartProcess(
      {File("VelmarGatewayConnection.app/Contents/MacOS/VelmarGatewayConnection").string()},
      {"QT_QPA_PLATFORM=offscreen"});
  ASSERT_GT(app, 0);
  ASSERT_TRUE(WaitFor([&] { return Starts() == 1; }));
  const pid_t worker = std::stoi(Lines("starts.log")[0]);
  EXPECT_EQ(
      Json("connection-settings.json"),
      (nlohmann::json{
          {"name", "Desk"}, {"gatewayServer", "gw.example"}, {"connect", false}, {"run", true}}));
  // The bundle's version marks the refreshed runtime files.
  EXPECT_TRUE(Contents(".runtime-file-identity-version").has_value());
  EXPECT_NE(::getsid(worker), ::getsid(app));  // its own session: no hang-up from the app's
  EXPECT_TRUE(Running(app));

  // However the app ends, the worker keeps running (only the quit flow signals it).
  ::kill(app, SIGKILL);
  orvelle::testing::StopProcess(std::exchange(app, -1));
  EXPECT_TRUE(Running(worker));

  // The worker holds nothing of the app's claim on the runtime folder: a new copy runs and
  // takes the settings over.
  Write("connection-settings.json",
        R"({"name":"Desk","gatewayServer":"gw.example","connect":false,"run":false})");
  app = orvelle::testing::StartProcess(
      {File("VelmarGatewayConnection.app/Contents/MacOS/VelmarGatewayConnection").string()},
      {"QT_QPA_PLATFORM=offscreen"});
  ASSERT_GT(app, 0);
  EXPECT_TRUE(WaitFor(
      [&] { return Json("connection-settings.json").value_or(nlohmann::json())["run"] == true; }));
  ::kill(-worker, SIGKILL);
  EXPECT_TRUE(WaitFor([&] { return !Running(worker); }));
}

}  // namespace

}  // namespace orvelle::connection_app
