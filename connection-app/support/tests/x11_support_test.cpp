// The chat and files window on a real X display with openbox, the app's controller and the real
// stand-in worker: an operator message pops the window up in front of another application,
// typed text reaches the worker's conversation, and "Allow transfer" becomes a decision that the
// worker follows.

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include <json_io.h>
#include <x_server.h>

#include "controller_fixture.h"
#include "x11_other_window.h"
#include "x11_outside_app.h"

namespace orvelle::connection_app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Xdotool(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "xdotool");
  return RunOnDisplay(arguments);
}

std::string ActiveWindow() { return Xdotool({"getactivewindow"}); }

// Whether the window manager stacks window above other (its list runs bottom to top).
bool StackedAbove(unsigned long window, unsigned long other) {
  std::string stacking = RunOnDisplay({"xprop", "-root", "-notype", "_NET_CLIENT_LIST_STACKING"});
  std::vector<unsigned long> order;
  for (auto at = stacking.find("0x"); at != std::string::npos; at = stacking.find("0x", at + 2))
    order.push_back(std::stoul(stacking.substr(at), nullptr, 16));
  auto position = [&](unsigned long id) { return std::find(order.begin(), order.end(), id); };
  return position(window) != order.end() && position(other) != order.end() &&
         position(window) > position(other);
}

class SupportOnDesktopTest : public ControllerTest {
 protected:
  SupportOnDesktopTest() {
    fs::copy_file(STAND_IN_WORKER, File("Tessaro"));
    Write("connection-settings.json",
          R"({"name":"Desk","gatewayServer":"gw.example","connect":true,"run":true})");
    MakeController();
    controller->applicationDidFinishLaunching();
  }
  // A command of the stand-in run in the runtime folder, as the operator's side.
  void Operator(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {File("Tessaro").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string command = "cd '" + runtime.string() + "' && exec \"$@\"";
    argv.insert(argv.begin(), {"sh", "-c", command, "sh"});
    ASSERT_EQ(orvelle::testing::RunProcess(argv).status, 0);
  }
  std::optional<nlohmann::json> WorkerState() { return Json("support/state.json"); }
  QPushButton* RowButton(const QString& title) const {
    for (QPushButton* button : controller->transferRows->findChildren<QPushButton*>())
      if (button->text() == title) return button;
    return nullptr;
  }
};

TEST_F(SupportOnDesktopTest, ChatAndATransferWithTheStandInWorker) {
  // The worker's first state is read, without an alert.
  ASSERT_TRUE(WaitFor([&] { return controller->chatInitialized; }));
  OtherClientWindow other;
  Xdotool({"windowactivate", "--sync", std::to_string(other.id())});
  ASSERT_TRUE(WaitFor([&] { return ActiveWindow() == std::to_string(other.id()) + "\n"; }));

  Operator({"--operator-message", "Hello, this is the gateway."});
  ASSERT_TRUE(WaitFor([&] { return controller->supportWindow != nullptr; }));
  EXPECT_EQ(controller->supportButton->text(), "Chat && files (1)");
  EXPECT_EQ(services->soundsPlayed, 1);
  const std::string chat = std::to_string(controller->supportWindow->winId());
  EXPECT_TRUE(WaitFor([&] { return ActiveWindow() == chat + "\n"; })) << ActiveWindow();
  EXPECT_TRUE(
      WaitFor([&] { return StackedAbove(controller->supportWindow->winId(), other.id()); }));
  EXPECT_TRUE(WaitFor([&] { return controller->supportButton->text() == "Chat && files"; }));
  EXPECT_EQ(controller->chatHistory->toPlainText(), "Gateway: Hello, this is the gateway.");

  // Typed on the keyboard and sent with Return.
  Xdotool({"type", "--delay", "20", "Hi, I need help"});
  ASSERT_TRUE(WaitFor([&] { return controller->chatInput->text() == "Hi, I need help"; }));
  Xdotool({"key", "Return"});
  EXPECT_TRUE(WaitFor([&] { return controller->chatInput->text().isEmpty(); }));
  ASSERT_TRUE(WaitFor([&] {
    auto state = WorkerState();
    return state && (*state)["messages"].size() == 2 &&
           (*state)["messages"][1] == nlohmann::json{{"id", (*state)["messages"][1]["id"]},
                                                     {"from", "Desk"},
                                                     {"text", "Hi, I need help"}};
  }));
  EXPECT_TRUE(WaitFor([&] {
    return controller->chatHistory->toPlainText().endsWith("\n\nDesk: Hi, I need help");
  }));

  // A transfer request, allowed with the mouse.
  Operator({"--operator-request", "direction=upload", "path=/tmp/driver.deb", "size=300000"});
  ASSERT_TRUE(WaitFor([&] { return RowButton("Allow transfer") != nullptr; }));
  QPushButton* allow = RowButton("Allow transfer");
  ASSERT_TRUE(WaitFor([&] { return allow->isVisible(); }));
  QPoint centre = allow->mapToGlobal(allow->rect().center());
  Xdotool({"mousemove", "--sync", std::to_string(centre.x()), std::to_string(centre.y())});
  Xdotool({"click", "1"});
  ASSERT_TRUE(WaitFor([&] {
    auto state = WorkerState();
    return state && (*state)["transfers"].size() == 1 &&
           (*state)["transfers"][0]["state"] != "pending";
  }));
  // The row follows the worker: allowed with "Cancel transfer", then done without buttons.
  EXPECT_TRUE(WaitFor([&] {
    auto labels = controller->transferRows->findChildren<QLabel*>();
    return labels.size() == 1 &&
           labels[0]->text() ==
               "Receive from gateway · done · 300000/300000 bytes\n"
               "/tmp/driver.deb\n" &&
           controller->transferRows->findChildren<QPushButton*>().empty();
  }));

  // Behind another application, the open window comes to the front again for a new message.
  Xdotool({"windowactivate", "--sync", std::to_string(other.id())});
  ASSERT_TRUE(WaitFor([&] { return ActiveWindow() == std::to_string(other.id()) + "\n"; }));
  ASSERT_TRUE(StackedAbove(other.id(), controller->supportWindow->winId()));
  Operator({"--operator-message", "Done. Anything else?"});
  EXPECT_TRUE(WaitFor([&] { return ActiveWindow() == chat + "\n"; })) << ActiveWindow();
  EXPECT_TRUE(
      WaitFor([&] { return StackedAbove(controller->supportWindow->winId(), other.id()); }));
  EXPECT_EQ(services->soundsPlayed, 2);
}

}  // namespace
}  // namespace orvelle::connection_app
