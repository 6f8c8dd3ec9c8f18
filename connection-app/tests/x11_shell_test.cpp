// The windows under a real window manager: the sharing panel on every workspace and above the
// others, the main window's close button asking to quit, and the tray item in a real tray.

#include <QApplication>
#include <QLabel>
#include <QTextDocument>
#include <QWidget>

#include "controller_fixture.h"
#include "x11_outside_app.h"

namespace orvelle::connection_app {

namespace {

// One property as xprop prints it, read through the X server itself.
std::string Property(QWidget* window, const char* name) {
  return RunOnDisplay({"xprop", "-id", std::to_string(window->winId()), name});
}

bool Viewable(QWidget* window) {
  return RunOnDisplay({"xwininfo", "-id", std::to_string(window->winId())}).find("IsViewable") !=
         std::string::npos;
}

class DesktopShellTest : public ControllerTest {
 protected:
  DesktopShellTest() {
    WriteSleepingWorker();
    Write("connection-settings.json", R"({"name":"Desk","gatewayServer":"gw","connect":false})");
    MakeController();
    controller->applicationDidFinishLaunching();
  }
};

TEST_F(DesktopShellTest, TheSharingPanelIsOnEveryWorkspaceAndAboveTheOthers) {
  QWidget* panel = controller->sharingPanel;
  ASSERT_TRUE(WaitFor([&] { return Viewable(panel) && Viewable(controller->window); }));
  EXPECT_NE(Property(panel, "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE"), std::string::npos);
  // It never takes the focus: the window manager is told not to give it input.
  EXPECT_NE(Property(panel, "WM_HINTS").find("False"), std::string::npos)
      << Property(panel, "WM_HINTS");

  // On another workspace the main window is gone from view and the panel is still there.
  RunOnDisplay({"xdotool", "set_num_desktops", "2"});
  ASSERT_TRUE(WaitFor([&] { return RunOnDisplay({"xdotool", "get_num_desktops"}) == "2\n"; }));
  RunOnDisplay({"xdotool", "set_desktop", "1"});
  ASSERT_TRUE(WaitFor([&] { return RunOnDisplay({"xdotool", "get_desktop"}) == "1\n"; }));
  EXPECT_TRUE(WaitFor([&] { return !Viewable(controller->window); }));
  EXPECT_TRUE(Viewable(panel));
  RunOnDisplay({"xdotool", "set_desktop", "0"});
}

// openbox offers to minimise the panel whatever its hints say; it comes back by itself.
TEST_F(DesktopShellTest, AMinimisedPanelComesBack) {
  QWidget* panel = controller->sharingPanel;
  auto normal = [&] {
    return Viewable(panel) && Property(panel, "WM_STATE").find("Normal") != std::string::npos;
  };
  ASSERT_TRUE(WaitFor(normal));
  RunOnDisplay({"xdotool", "windowminimize", std::to_string(panel->winId())});
  EXPECT_TRUE(WaitFor(normal));
  EXPECT_FALSE(panel->isMinimized());
}

TEST_F(DesktopShellTest, TheCloseButtonAsksToQuitAndTheWindowStays) {
  ASSERT_TRUE(WaitFor([&] {
    return Property(controller->window, "WM_STATE").find("Normal") != std::string::npos;
  }));
  answers = {0};
  CloseThroughWindowManager(controller->window->winId());
  ASSERT_TRUE(WaitFor([&] { return alerts.size() == 1; }));
  EXPECT_EQ(alerts[0].messageText, "Do you really want to quit?");
  EXPECT_TRUE(controller->window->isVisible());
  EXPECT_FALSE(controller->terminating);
}

TEST_F(DesktopShellTest, TheTrayItemShowsAPictureWithOrWithoutItsIcon) {
  // Without the icon resource the item draws its title instead, from the start (no tick here).
  controller->tickTimer.stop();
  std::optional<unsigned long> item;
  ASSERT_TRUE(WaitFor([&] { return (item = OwnWindowInTray()).has_value(); }));
  EXPECT_TRUE(WaitFor([&] { return ShowsAPicture(*item); }));

  std::filesystem::create_directories(File("VelmarGatewayConnection.app/Contents/Resources"));
  std::filesystem::copy_file(ICON_FILE,
                             File("VelmarGatewayConnection.app/Contents/Resources/AppIcon.png"));
  MakeController();
  EXPECT_FALSE(OwnWindowInTray());  // the old item went with its controller
  controller->applicationDidFinishLaunching();
  controller->tickTimer.stop();
  ASSERT_TRUE(WaitFor([&] { return (item = OwnWindowInTray()).has_value(); }));
  EXPECT_TRUE(WaitFor([&] { return ShowsAPicture(*item); }));
}

// The tray shows its tooltip in a label of its own that reads markup; the worker's message shows
// there as written, never as markup.
TEST_F(DesktopShellTest, TheTrayTooltipShowsTheWorkersMessageAsWritten) {
  const QString message = "<b>Connected</b> to gw &amp; more";
  WriteStatus({{"state", "connected"}, {"message", message.toStdString()}}, 1);
  controller->tick();
  std::optional<unsigned long> item;
  ASSERT_TRUE(WaitFor([&] { return (item = OwnWindowInTray()).has_value(); }));
  RunOnDisplay({"xdotool", "mousemove", "--window", std::to_string(*item), "5", "5"});
  QLabel* tip = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget->objectName() == "qtooltip_label" && widget->isVisible())
        tip = qobject_cast<QLabel*>(widget);
    return tip != nullptr;
  }));
  EXPECT_FALSE(Qt::mightBeRichText(tip->text())) << tip->text().toStdString();
  EXPECT_EQ(tip->text().remove(QChar(0x2060)), message);
  RunOnDisplay({"xdotool", "mousemove", "0", "0"});
}

}  // namespace

}  // namespace orvelle::connection_app
