// The launch sequence: settings carried forward, the windows, the panel and the tray menu.

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QWidget>

#include "controller_fixture.h"
#include "status_item.h"

namespace orvelle::connection_app {

namespace {

// A title as the user sees it: Qt shows "&&" as "&".
QString Shown(QString title) { return title.replace("&&", "&"); }

// Writes a worker that can be started and builds a controller, but leaves the launch to the test.
// Files written between construction and Launch still take effect, which the tests that store
// settings first depend on.
class LaunchTest : public ControllerTest {
 protected:
  LaunchTest() {
    WriteSleepingWorker();
    MakeController();
  }
  void Launch() { controller->applicationDidFinishLaunching(); }
};

// With no server known from either file, the launch asks with a single alert, writes no settings
// file and leaves the server field empty, yet still fills in the host name and starts the worker.
TEST_F(LaunchTest, FirstStartWithoutSettingsOrConfigAsksForTheServerOnce) {
  Launch();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].messageText, "Orvelle Remote Control server");
  EXPECT_FALSE(std::filesystem::exists(File("connection-settings.json")));
  EXPECT_EQ(controller->nameField->text(), HostName());
  EXPECT_EQ(controller->serverField->text(), "");
  // The worker is started anyway.
  ASSERT_TRUE(controller->worker);
  EXPECT_TRUE(controller->worker->isRunning());
}

// Each row gives the files found at launch and the settings expected afterwards. A missing file
// and a missing key differ: without a settings file connect becomes true, while a settings file
// without connect reads as false.
TEST_F(LaunchTest, CarriesTheStoredSettingsForward) {
  struct Row {
    const char* label;
    std::optional<std::string> settings;
    std::optional<std::string> config;
    nlohmann::json written;
  };
  const std::string host = HostName().toStdString();
  // Across the rows run is written as true, even where false was stored, and config.xml supplies
  // the server only when the settings have none. The server is trimmed, so " gw2 " is written as
  // "gw2".
  const Row rows[] = {
      {"no settings file: default server, connect true",
       std::nullopt,
       "<config><gatewayServer>gw.example</gatewayServer></config>",
       {{"name", host}, {"gatewayServer", "gw.example"}, {"connect", true}, {"run", true}}},
      {"placeholder name replaced by the host name",
       R"({"name":"Windows PC","gatewayServer":"gw","connect":true,"run":false})",
       std::nullopt,
       {{"name", host}, {"gatewayServer", "gw"}, {"connect", true}, {"run", true}}},
      {"other placeholder",
       R"({"name":"M4 Mac mini","gatewayServer":"gw","connect":true})",
       std::nullopt,
       {{"name", host}, {"gatewayServer", "gw"}, {"connect", true}, {"run", true}}},
      {"placeholder compared case-sensitively",
       R"({"name":"windows pc","gatewayServer":"gw","connect":true})",
       std::nullopt,
       {{"name", "windows pc"}, {"gatewayServer", "gw"}, {"connect", true}, {"run", true}}},
      {"stored connect false kept",
       R"({"name":"Desk","gatewayServer":"gw","connect":false,"run":false})",
       std::nullopt,
       {{"name", "Desk"}, {"gatewayServer", "gw"}, {"connect", false}, {"run", true}}},
      {"missing connect reads as false",
       R"({"name":"Desk","gatewayServer":"gw"})",
       "<config><gatewayServer>unused</gatewayServer></config>",
       {{"name", "Desk"}, {"gatewayServer", "gw"}, {"connect", false}, {"run", true}}},
      {"stored server missing: default server",
       R"({"name":"Desk","connect":true})",
       "<config><gatewayServer> gw2 </gatewayServer></config>",
       {{"name", "Desk"}, {"gatewayServer", "gw2"}, {"connect", true}, {"run", true}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // The launch writes connection-settings.json itself, so without this a row with no settings
    // would read what the previous row left.
    std::filesystem::remove(File("connection-settings.json"));
    std::filesystem::remove(File("config.xml"));
    if (row.settings) Write("connection-settings.json", *row.settings);
    if (row.config) Write("config.xml", *row.config);
    alerts.clear();
    MakeController();
    Launch();
    EXPECT_TRUE(alerts.empty());
    // Compared as parsed JSON, so key order and spacing do not matter, but an extra or missing key
    // does.
    EXPECT_EQ(Json("connection-settings.json"), row.written);
    EXPECT_EQ(controller->nameField->text().toStdString(), row.written["name"]);
    // The field shows the server as found, before trimming.
    EXPECT_EQ(controller->serverField->text().trimmed().toStdString(),
              row.written["gatewayServer"]);
    // Each launch starts a real worker process, so it is ended before the next row builds another
    // controller.
    KillWorker();
  }
}

// A leading U+FEFF is part of a JSON string; dropped on reading, it let a name or server through
// that the checks refuse.
TEST_F(LaunchTest, AStoredLeadingByteOrderMarkIsKeptAndRefused) {
  struct Row {
    const char* label;
    std::string settings;
    const char* alert;
    QString name;
  };
  // The bytes EF BB BF are U+FEFF in UTF-8. The literal is split after them because a hex escape
  // takes in every hex digit that follows: joined to "Desk", the last escape would swallow the D
  // and the e.
  const Row rows[] = {
      {"name",
       "{\"name\":\"\xEF\xBB\xBF"
       "Desk\",\"gatewayServer\":\"gw\",\"connect\":true}",
       "Choose a computer name", QString(QChar(0xFEFF)) + "Desk"},
      {"server",
       "{\"name\":\"Desk\",\"gatewayServer\":\"\xEF\xBB\xBF"
       "gw\",\"connect\":true}",
       "Orvelle Remote Control server", "Desk"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Write("connection-settings.json", row.settings);
    alerts.clear();
    MakeController();
    Launch();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].messageText, row.alert);
    // Compared as raw text: a refused value must leave the stored file exactly as it was, with no
    // rewritten or cleaned-up copy.
    EXPECT_EQ(Contents("connection-settings.json"), row.settings);
    // The field still holds the mark, so for the name row its text is five characters long and not
    // equal to "Desk".
    EXPECT_EQ(controller->nameField->text(), row.name);
    KillWorker();
  }
}

// config.xml as a FIFO once blocked the launch for good. Every file the launch reads, hostile,
// reads as absent: the launch finishes, asks for the server and writes settings of its own.
TEST_F(LaunchTest, HostileFilesReadAsAbsentWithoutStallingTheLaunch) {
  const char* names[] = {"config.xml", "connection-settings.json", "chat-notifications.json",
                         ".runtime-file-identity-version",
                         "VelmarGatewayConnection.app/Contents/Info.plist"};
  for (HostileFile kind : kHostileFiles) {
    SCOPED_TRACE(Describe(kind));
    // The files are replaced before the controller is built, so neither its construction nor the
    // launch sees a good one.
    for (const char* name : names) WriteHostile(name, kind);
    alerts.clear();
    const auto start = std::chrono::steady_clock::now();
    MakeController();
    Launch();
    // A read that blocks never returns; a minute tells it from a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    // The fallback for an unreadable Info.plist; with the fixture's own file the window shows
    // version 7.
    EXPECT_EQ(controller->version, "1");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].messageText, "Orvelle Remote Control server");
    // The popup setting is on when its file cannot be read, the same as for a missing file.
    EXPECT_TRUE(controller->chatPopup->isChecked());
    ASSERT_TRUE(controller->worker);
    EXPECT_TRUE(controller->worker->isRunning());
    // The identity marker was rewritten in place of the hostile one.
    EXPECT_EQ(Contents(".runtime-file-identity-version"), "1");
    KillWorker();
  }
}

TEST_F(LaunchTest, ShowsTheInitialTextsUntilTheFirstTick) {
  Write("connection-settings.json", R"({"name":"Desk","gatewayServer":"gw","connect":true})");
  // The number 0 turns the popup off, and the sound key is missing, so the sound stays on. The
  // window and the panel must agree on both settings.
  Write("chat-notifications.json", R"({"autoPopup":0})");
  Launch();
  EXPECT_EQ(controller->window->windowTitle(), "Orvelle Remote Control");
  EXPECT_EQ(controller->window->findChild<QLabel*>("appVersion")->text(), "Version 7");
  EXPECT_EQ(controller->status->text(), "Starting…");
  EXPECT_EQ(controller->statusMenu->text(), "Starting…");
  EXPECT_FALSE(controller->statusMenu->isEnabled());
  EXPECT_EQ(controller->sharingHeading->text(), "Disconnected");
  EXPECT_EQ(controller->sharingDetail->text(), "Starting connection…");
  // The service line is refreshed once as soon as the window is built.
  EXPECT_EQ(controller->serviceStatus->text(),
            "Startup not registered · Screen Sharing needs approval in Settings\n"
            "Unlock uses Apple's service; startup begins after sign-in.");
  EXPECT_EQ(controller->item->toolTip(), "Orvelle Remote Control");
  // With no image set, the title is what the status item has to show.
  EXPECT_FALSE(controller->item->hasImage());
  EXPECT_EQ(controller->item->title(), "Orvelle Remote Control");
  EXPECT_FALSE(controller->chatPopup->isChecked());
  EXPECT_TRUE(controller->chatSound->isChecked());
  EXPECT_FALSE(controller->panelChatPopup->isChecked());
  EXPECT_TRUE(controller->panelChatSound->isChecked());
  // The timer is already running, so the starting texts checked above hold only because no tick
  // has been handled yet.
  EXPECT_TRUE(controller->tickTimer.isActive());
  EXPECT_EQ(controller->tickTimer.interval(), 750);
  EXPECT_TRUE(controller->window->isVisible());
  EXPECT_TRUE(controller->sharingPanel->isVisible());
}

TEST_F(LaunchTest, TheMenuAndThePanelKeepTheirControlsInOrder) {
  Write("connection-settings.json", R"({"name":"Desk","gatewayServer":"gw","connect":true})");
  Launch();
  // Reaches the tray menu through the status line, which is one of its actions. value(0) gives
  // null for an empty list and the cast gives null for anything but a menu, so the check below
  // covers both.
  auto* menu = qobject_cast<QMenu*>(controller->statusMenu->associatedObjects().value(0));
  ASSERT_TRUE(menu);
  QStringList titles;
  // A separator is listed as a dash, so its position is checked along with the titles.
  for (QAction* action : menu->actions())
    titles << (action->isSeparator() ? QString("—") : Shown(action->text()));
  EXPECT_EQ(titles, (QStringList{"Starting…", "—", "Open Orvelle Remote Control", "Chat & files",
                                 "Connect", "Disconnect", "Check for updates", "Quit"}));

  // The panel floats above other windows without taking the keyboard focus, and offers no close
  // button.
  Qt::WindowFlags flags = controller->sharingPanel->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::Tool));
  EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
  EXPECT_FALSE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_EQ(controller->sharingPanel->size(), QSize(330, 255));
  EXPECT_EQ(controller->window->size(), QSize(500, 559));
  QStringList panelButtons;
  // The buttons come in the order in which they were added as children, so the list below depends
  // on creation order and not on where they are placed.
  for (auto* button : controller->sharingPanel->findChildren<QPushButton*>()) {
    // Bottom-left frames converted to Qt's top-left origin.
    if (button->text() == "End App") {
      // Worked out over the panel's height of 255: a button 28 high whose bottom edge is 103 above
      // the panel's bottom has its top at 255 - 103 - 28 = 124.
      EXPECT_EQ(button->geometry(), QRect(12, 124, 303, 28));
    }
    panelButtons << Shown(button->text());
  }
  EXPECT_EQ(panelButtons,
            (QStringList{"Disconnect", "Chat & files", "End App", "Check for updates"}));
  EXPECT_EQ(controller->nameField->geometry(), QRect(24, 82, 450, 32));

  // The panel cannot be closed away.
  controller->sharingPanel->close();
  EXPECT_TRUE(controller->sharingPanel->isVisible());
  EXPECT_TRUE(alerts.empty());
}

}  // namespace

}  // namespace orvelle::connection_app
