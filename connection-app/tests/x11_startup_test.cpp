// The startup button and the service line on a real desktop: the real OS services and background
// threads, a real listener on 127.0.0.1:5900 in the program's own network namespace, and the real
// alerts answered with keys through the X server; then the built app as its own process.

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <functional>

#include <private_network.h>
#include <x_server.h>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include "controller_fixture.h"
#include "startup/service_status.h"
#include "startup/startup_entry.h"
#include "x11_outside_app.h"

namespace orvelle::connection_app {

namespace {

namespace fs = std::filesystem;

const QString kSecondLine = "\nUnlock uses Apple's service; startup begins after sign-in.";

// Sets an environment variable for the life of the object.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Clicks a widget through the X server, as the user's pointer would.
void Click(QWidget* widget) {
  QPoint centre = widget->mapTo(widget->window(), widget->rect().center());
  RunOnDisplay({"xdotool", "mousemove", "--window", std::to_string(widget->window()->winId()),
                std::to_string(centre.x()), std::to_string(centre.y()), "click", "1"});
}

// Once an alert is open and has the focus, answers it from outside the app, as the user would;
// *answered tells when.
void AnswerNextAlert(std::function<void(QMessageBox*)> answer, bool* answered) {
  *answered = false;
  auto* poll = new QTimer;
  poll->setInterval(20);
  QObject::connect(poll, &QTimer::timeout, [poll, answer, answered] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isActiveWindow()) return;
    poll->stop();
    poll->deleteLater();
    answer(box);
    *answered = true;
  });
  poll->start();
}

void PressInNextAlert(const std::string& key, bool* pressed) {
  AnswerNextAlert([key](QMessageBox*) { RunOnDisplay({"xdotool", "key", key}); }, pressed);
}

class StartupOnDesktopTest : public ControllerTest {
 protected:
  void SetUp() override {
    if (!testing::PrivateNetworkProblem().empty())
      GTEST_SKIP() << "port 5900 needs a network namespace of its own: "
                   << testing::PrivateNetworkProblem();
  }

  fs::path Entry() const {
    return runtime / "config/autostart/orvelle.remote-control.startup.desktop";
  }
  bool EntryIsOwn(const std::string& executable) const {
    std::optional<StartupFile> file = ReadStartupFile(Entry());
    return file && IsOwnStartupEntry(file->content, executable);
  }

  // The autostart folder is the test's own, and no desktop's settings program opens.
  ScopedEnvironment configHome_{"XDG_CONFIG_HOME", (runtime / "config").string()};
  ScopedEnvironment desktop_{"XDG_CURRENT_DESKTOP", ""};
};

TEST_F(StartupOnDesktopTest, TheServiceLineAndTheButtonFollowTheListenerAndTheDialog) {
  auto listener = std::make_unique<testing::LoopbackListener>(kProbePort, 8);
  ASSERT_EQ(listener->error(), "");
  WriteSleepingWorker();
  Write("connection-settings.json", R"({"name":"Desk","gatewayServer":"gw","connect":false})");
  MakeController();
  services = nullptr;
  background = nullptr;
  controller->services = MakeSystemServices();
  controller->background = MakeThreadedBackgroundWork();
  controller->answerAlert = nullptr;
  controller->applicationDidFinishLaunching();
  const std::string executable = controller->executablePath.toStdString();
  auto serviceText = [&] { return controller->serviceStatus->text(); };

  EXPECT_TRUE(WaitFor([&] {
    return serviceText() == "Startup not registered · Screen Sharing enabled" + kSecondLine;
  })) << serviceText().toStdString();

  // The listener goes; the settings button lets the next tick probe again at once.
  listener.reset();
  QPushButton* settingsButton = nullptr;
  for (QPushButton* button : controller->window->findChildren<QPushButton*>())
    if (button->text() == "Screen Sharing settings") settingsButton = button;
  ASSERT_TRUE(settingsButton);
  ASSERT_TRUE(WaitFor([&] { return controller->window->isActiveWindow(); }));
  Click(settingsButton);
  EXPECT_TRUE(WaitFor([&] {
    return serviceText() ==
           "Startup not registered · Screen Sharing needs approval in Settings" + kSecondLine;
  })) << serviceText().toStdString();

  // Register through the dialog: Return chooses its first button.
  bool pressed = false;
  PressInNextAlert("Return", &pressed);
  Click(controller->serviceButton);
  ASSERT_TRUE(WaitFor([&] { return controller->serviceButton->text() == "Server unregister"; }));
  EXPECT_TRUE(pressed);
  EXPECT_TRUE(EntryIsOwn(executable));
  EXPECT_EQ(serviceText(),
            "Startup registered · Screen Sharing needs approval in Settings" + kSecondLine);

  // Escape and the alert's close button choose "Cancel": still registered.
  PressInNextAlert("Escape", &pressed);
  Click(controller->serviceButton);
  ASSERT_TRUE(WaitFor([&] { return pressed && !QApplication::activeModalWidget(); }));
  EXPECT_TRUE(EntryIsOwn(executable));
  EXPECT_EQ(controller->serviceButton->text(), "Server unregister");
  AnswerNextAlert([](QMessageBox* box) { CloseThroughWindowManager(box->winId()); }, &pressed);
  Click(controller->serviceButton);
  ASSERT_TRUE(WaitFor([&] { return pressed && !QApplication::activeModalWidget(); }));
  EXPECT_TRUE(EntryIsOwn(executable));

  // Unregister through the dialog.
  PressInNextAlert("Return", &pressed);
  Click(controller->serviceButton);
  ASSERT_TRUE(WaitFor([&] { return controller->serviceButton->text() == "Register as service"; }));
  EXPECT_FALSE(fs::exists(Entry()));
  EXPECT_EQ(serviceText(),
            "Startup not registered · Screen Sharing needs approval in Settings" + kSecondLine);
}

}  // namespace

}  // namespace orvelle::connection_app
