// The built app as the user runs it: its own process on the test's X display, quit through the
// window manager's close button and the keyboard in the confirmation.

#include <signal.h>
#include <sys/wait.h>
#include <algorithm>
#include <sstream>

#include <x_server.h>

#include "controller_fixture.h"
#include "startup/startup_entry.h"
#include "x11_outside_app.h"

namespace orvelle::connection_app {

namespace {

using namespace std::chrono_literals;

std::string Xdotool(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "xdotool");
  return RunOnDisplay(arguments);
}

std::vector<std::string> WindowsNamed(const std::string& name) {
  std::istringstream ids(Xdotool({"search", "--onlyvisible", "--name", name}));
  std::vector<std::string> windows;
  for (std::string id; ids >> id;) windows.push_back(id);
  return windows;
}

class AppOnDesktopTest : public ControllerTest {
 protected:
  AppOnDesktopTest() {
    std::filesystem::copy(BUNDLE_DIR, File("VelmarGatewayConnection.app"),
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
    WriteWorker({});
    Write("connection-settings.json",
          R"({"name":"Desk","gatewayServer":"gw.example","connect":true,"run":true})");
  }
  ~AppOnDesktopTest() override {
    if (app_ > 0) {
      ::kill(app_, SIGKILL);
      ::waitpid(app_, nullptr, 0);
    }
    for (const std::string& pid : Lines("starts.log")) ::kill(-std::stoi(pid), SIGKILL);
  }
  pid_t Launch() const {
    return orvelle::testing::StartProcess(
        {File("VelmarGatewayConnection.app/Contents/MacOS/VelmarGatewayConnection").string()});
  }
  // The app's exit status once it has ended.
  std::optional<int> Exited() { return Exited(app_); }
  // A copy's exit status once it has ended; the pid is then forgotten.
  static std::optional<int> Exited(pid_t& pid) {
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, WNOHANG) != pid) return std::nullopt;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  pid_t app_ = -1;
};

// The app's windows that are on screen now.
std::vector<std::string> ShownWindows() { return WindowsNamed("^Orvelle Remote Control$"); }

// The main window among the app's windows: the one at its fixed size.
std::optional<std::string> MainWindow(const std::vector<std::string>& windows) {
  for (const std::string& window : windows)
    if (Xdotool({"getwindowgeometry", window}).find("500x559") != std::string::npos) return window;
  return std::nullopt;
}

// Each window's close button, as far as the window has one.
void CloseAll(const std::vector<std::string>& windows) {
  for (const std::string& window : windows) CloseThroughWindowManager(std::stoul(window));
}

TEST_F(AppOnDesktopTest, ClosingAsksAndQuitEndsAppAndWorker) {
  app_ = Launch();
  ASSERT_GT(app_, 0);
  ASSERT_TRUE(WaitFor([&] { return Starts() == 1; }));
  std::vector<std::string> windows;
  ASSERT_TRUE(WaitFor([&] {
    windows = WindowsNamed("^Orvelle Remote Control$");
    return windows.size() == 2;  // main window and sharing panel
  }));
  const std::string before = *Contents("connection-settings.json");

  // Escape answers Cancel: nothing changes.
  CloseAll(windows);
  ASSERT_TRUE(WaitFor([&] { return WindowsNamed("^Orvelle Remote Control$").size() == 3; }));
  Xdotool({"key", "Escape"});
  ASSERT_TRUE(WaitFor([&] { return WindowsNamed("^Orvelle Remote Control$").size() == 2; }));
  EXPECT_FALSE(Exited());
  EXPECT_EQ(Contents("connection-settings.json"), before);
  EXPECT_TRUE(Lines("terminated.log").empty());

  // Tab to "Quit" and press it: the settings say stop, the worker gets SIGTERM, the app ends.
  CloseAll(windows);
  ASSERT_TRUE(WaitFor([&] { return WindowsNamed("^Orvelle Remote Control$").size() == 3; }));
  Xdotool({"key", "Tab", "space"});
  std::optional<int> status;
  ASSERT_TRUE(WaitFor([&] { return (status = Exited()).has_value(); }));
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(
      Json("connection-settings.json"),
      (nlohmann::json{
          {"name", "Desk"}, {"gatewayServer", "gw.example"}, {"connect", false}, {"run", false}}));
  EXPECT_TRUE(WaitFor([&] { return Lines("terminated.log") == Lines("starts.log"); }));
}

// Top-level windows from the bottom up, as the window manager stacks them.
std::vector<std::string> Stacking() {
  std::string list = RunOnDisplay({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"});
  std::vector<std::string> windows;
  for (std::size_t at = list.find("0x"); at != std::string::npos; at = list.find("0x", at + 1))
    windows.push_back(std::to_string(std::stoul(list.substr(at), nullptr, 16)));
  return windows;
}

// The quit confirmation comes above the sharing panel, which would otherwise cover its buttons
// on a small screen.
TEST_F(AppOnDesktopTest, TheQuitConfirmationIsAboveTheSharingPanel) {
  app_ = Launch();
  ASSERT_GT(app_, 0);
  std::vector<std::string> windows;
  ASSERT_TRUE(WaitFor([&] { return (windows = ShownWindows()).size() == 2; }));
  std::optional<std::string> main = MainWindow(windows);
  ASSERT_TRUE(main);
  const std::string panel = windows[0] == *main ? windows[1] : windows[0];
  CloseThroughWindowManager(std::stoul(*main));
  std::vector<std::string> shown;
  ASSERT_TRUE(WaitFor([&] { return (shown = ShownWindows()).size() == 3; }));
  std::string alert;
  for (const std::string& window : shown)
    if (window != *main && window != panel) alert = window;
  const std::vector<std::string> stacking = Stacking();
  auto alertAt = std::find(stacking.begin(), stacking.end(), alert);
  auto panelAt = std::find(stacking.begin(), stacking.end(), panel);
  ASSERT_NE(alertAt, stacking.end());
  ASSERT_NE(panelAt, stacking.end());
  EXPECT_GT(alertAt, panelAt);
  Xdotool({"key", "Escape"});
  EXPECT_TRUE(WaitFor([&] { return ShownWindows().size() == 2; }));
}

// A second launch in the same runtime folder shows the running copy's main window and exits; it
// starts no worker of its own.
TEST_F(AppOnDesktopTest, ASecondLaunchShowsTheRunningCopyAndEnds) {
  app_ = Launch();
  ASSERT_GT(app_, 0);
  ASSERT_TRUE(WaitFor([&] { return Starts() == 1 && ShownWindows().size() == 2; }));
  std::optional<std::string> main = MainWindow(ShownWindows());
  ASSERT_TRUE(main);
  Xdotool({"windowminimize", *main});
  ASSERT_TRUE(WaitFor([&] { return ShownWindows().size() == 1; }));

  pid_t second = Launch();
  ASSERT_GT(second, 0);
  std::optional<int> status;
  ASSERT_TRUE(WaitFor([&] { return (status = Exited(second)).has_value(); }));
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(WaitFor([&] { return ShownWindows().size() == 2; }));
  EXPECT_EQ(MainWindow(ShownWindows()), main);
  EXPECT_FALSE(Exited());
  EXPECT_EQ(Starts(), 1);
}

// Two copies started at once: one ends, the other runs the one worker.
TEST_F(AppOnDesktopTest, TwoCopiesStartedTogetherRunOneWorker) {
  app_ = Launch();
  pid_t second = Launch();
  ASSERT_GT(app_, 0);
  ASSERT_GT(second, 0);
  std::optional<int> first, other;
  ASSERT_TRUE(WaitFor([&] {
    first = first ? first : Exited();
    other = other ? other : Exited(second);
    return first.has_value() != other.has_value() && ShownWindows().size() == 2 && Starts() >= 1;
  }));
  EXPECT_EQ(first.value_or(*other), 0);
  EXPECT_EQ(Starts(), 1);
  if (second > 0) std::swap(app_, second);  // the survivor is ended by the fixture
}

}  // namespace

// The startup button of the running app, clicked and answered through the X server: Escape
// cancels, Return registers the app's own executable and then unregisters it, and the app runs on.
TEST_F(AppOnDesktopTest, TheStartupButtonRegistersTheAppItselfThroughItsDialog) {
  const std::filesystem::path config = File("config");
  const std::filesystem::path entry = config / "autostart/orvelle.remote-control.startup.desktop";
  const std::string executable =
      File("VelmarGatewayConnection.app/Contents/MacOS/VelmarGatewayConnection").string();
  app_ = orvelle::testing::StartProcess(
      {executable}, {"XDG_CONFIG_HOME=" + config.string(), "XDG_CURRENT_DESKTOP="});
  ASSERT_GT(app_, 0);
  std::string mainWindow;
  ASSERT_TRUE(WaitFor([&] {
    for (const std::string& window : WindowsNamed("^Orvelle Remote Control$"))
      if (Xdotool({"getwindowgeometry", window}).find("Geometry: 500x559") != std::string::npos)
        mainWindow = window;
    return !mainWindow.empty();
  }));
  // The startup button's centre in the window's 500 × 559 client area.
  auto pressStartupButton = [&] {
    Xdotool({"mousemove", "--window", mainWindow, "134", "478", "click", "1"});
    return WaitFor([&] { return WindowsNamed("^Orvelle Remote Control$").size() == 3; });
  };
  auto alertClosed = [&] {
    return WaitFor([&] { return WindowsNamed("^Orvelle Remote Control$").size() == 2; });
  };

  ASSERT_TRUE(pressStartupButton());
  Xdotool({"key", "Escape"});
  ASSERT_TRUE(alertClosed());
  EXPECT_FALSE(std::filesystem::exists(config));

  ASSERT_TRUE(pressStartupButton());
  Xdotool({"key", "Return"});
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(entry); }));
  ASSERT_TRUE(alertClosed());
  std::optional<StartupFile> file = ReadStartupFile(entry);
  ASSERT_TRUE(file);
  EXPECT_TRUE(IsOwnStartupEntry(file->content, std::filesystem::canonical(executable).string()))
      << file->content;
  orvelle::testing::ProcessResult validated =
      orvelle::testing::RunProcess({"desktop-file-validate", entry.string()});
  EXPECT_EQ(validated.status, 0) << validated.out << validated.err;

  ASSERT_TRUE(pressStartupButton());
  Xdotool({"key", "Return"});
  ASSERT_TRUE(WaitFor([&] { return !std::filesystem::exists(entry); }));
  ASSERT_TRUE(alertClosed());
  EXPECT_FALSE(Exited());
  EXPECT_TRUE(Lines("terminated.log").empty());
}

}  // namespace orvelle::connection_app
