// The main window, the sharing panel and the tray item with its menu. Frames are given as in the
// original layout, with the origin at the bottom left of the content area, and converted to Qt's
// top-left origin.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include "all_workspaces.h"
#include "connection_controller.h"
#include "json_values.h"
#include "shown_as_written.h"
#include "status_item.h"
#include "widget_layout.h"

namespace orvelle::connection_app {

namespace {

// Place() is given the height along with each frame because y counts from the bottom. The version
// label at y 526, 22 high, has its top at 559 - 526 - 22 = 11 below the window's upper edge.
constexpr int kWindowWidth = 500, kWindowHeight = 559;
constexpr int kPanelWidth = 330, kPanelHeight = 255;

}  // namespace

// The order matters: loadChatPreferences() sets check boxes that buildMainWindow() creates, and
// buildSharingPanel() copies their state into its own.
void ConnectionController::buildWindows() {
  buildMainWindow();
  loadChatPreferences();
  refreshServiceStatus();
  QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // Centres the content area without its title bar. With a free area of 1920x1080 at 0,0 the
  // centres are (959, 539) and (249, 279), so the window goes to (710, 260).
  window->move(screen.center() - window->rect().center());
  buildSharingPanel();
  buildStatusItem();
}

void ConnectionController::buildMainWindow() {
  // Without a parent the holder is the only owner, and `window` is just a pointer to the same
  // widget. The controls get the window as parent and are deleted with it. With
  // CustomizeWindowHint only the listed title bar parts are asked for, so there is no maximise
  // button to go against the fixed size.
  mainWindowHolder_ = std::make_unique<QWidget>(
      nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
  window = mainWindowHolder_.get();
  window->setWindowTitle("Orvelle Remote Control");
  window->setFixedSize(kWindowWidth, kWindowHeight);
  // Lets the controller see the window's events before the window does.
  window->installEventFilter(this);
  const int h = kWindowHeight;

  auto* versionLabel = Place(new QLabel("Version " + version, window), {24, 526, 450, 22}, h);
  versionLabel->setObjectName("appVersion");
  SetFont(versionLabel, 13, true);
  Place(new QLabel("Name shown in the gateway", window), {24, 485, 450, 24}, h);
  nameField = Place(new QLineEdit(window), {24, 445, 450, 32}, h);
  Place(new QLabel("Orvelle Remote Control server", window), {24, 410, 450, 24}, h);
  serverField = Place(new QLineEdit(window), {24, 375, 450, 32}, h);
  status = Place(WrappingLabel("Starting…", window), {24, 310, 450, 44}, h);

  auto* connectButton = Place(new QPushButton("Connect", window), {24, 265, 140, 34}, h);
  // The class has its own connect() and disconnect(), which hide Qt's, so the signal hookups spell
  // out QObject::connect. Passing `this` as context makes sender() inside the lambda return the
  // clicked button.
  QObject::connect(connectButton, &QPushButton::clicked, this, [this] { connect(sender()); });
  disconnectButton = Place(new QPushButton("Disconnect", window), {175, 265, 140, 34}, h);
  QObject::connect(disconnectButton, &QPushButton::clicked, this, [this] { disconnect(sender()); });
  // Qt takes a single "&" in a button's text as the mark of a shortcut key and doesn't draw it, so
  // this title goes through ShownAsWritten().
  auto* chatButton =
      Place(new QPushButton(ShownAsWritten("Chat & files"), window), {330, 265, 145, 34}, h);
  QObject::connect(chatButton, &QPushButton::clicked, this, [this] { showSupport(sender()); });

  auto* note = Place(new QLabel("Closing asks before disconnecting and quitting.", window),
                     {24, 228, 450, 22}, h);
  SetFont(note, 11);
  chatPopup =
      Place(new QCheckBox("Automatically open new chat messages", window), {24, 192, 450, 24}, h);
  chatSound = Place(new QCheckBox("Play chat notification sounds", window), {24, 162, 450, 24}, h);
  // clicked, unlike toggled, is emitted for the user's action and not for setChecked(), so loading
  // the preferences does not save them again.
  for (QCheckBox* box : {chatPopup, chatSound})
    QObject::connect(box, &QCheckBox::clicked, this, [this] { saveChatPreferences(sender()); });

  updateButton = Place(new QPushButton("Check for updates", window), {24, 118, 240, 30}, h);
  QObject::connect(updateButton, &QPushButton::clicked, this,
                   [this] { checkForUpdates(sender()); });
  serviceButton = Place(new QPushButton("Register as service", window), {24, 66, 220, 30}, h);
  QObject::connect(serviceButton, &QPushButton::clicked, this,
                   [this] { changeServiceRegistration(sender()); });
  auto* sharingSettings =
      Place(new QPushButton("Screen Sharing settings", window), {250, 66, 225, 30}, h);
  QObject::connect(sharingSettings, &QPushButton::clicked, this,
                   [this] { openScreenSharingSettings(sender()); });
  serviceStatus = Place(WrappingLabel("Checking sign-in access…", window), {24, 12, 450, 46}, h);
  SetFont(serviceStatus, 11);
}

// Sets only the main window's boxes; the panel's do not exist yet at this point.
void ConnectionController::loadChatPreferences() {
  std::optional<nlohmann::json> preferences = read("chat-notifications.json");
  chatPopup->setChecked(TruthMember(preferences, "autoPopup", true));
  chatSound->setChecked(TruthMember(preferences, "sound", true));
}

void ConnectionController::buildSharingPanel() {
  // Floats above other windows, takes no focus when clicked, has no close button.
  sharingPanelHolder_ = std::make_unique<QWidget>(
      nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                   Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  // Has no parent either, so the panel does not depend on the main window being visible.
  sharingPanel = sharingPanelHolder_.get();
  sharingPanel->setWindowTitle("Orvelle Remote Control");
  // Complements the no-focus flag: showing the panel does not activate it, so the user's current
  // window keeps the keyboard.
  sharingPanel->setAttribute(Qt::WA_ShowWithoutActivating);
  sharingPanel->setAutoFillBackground(true);
  sharingPanel->setFixedSize(kPanelWidth, kPanelHeight);
  sharingPanel->installEventFilter(this);
  const int h = kPanelHeight;

  sharingHeading = Place(new QLabel("Disconnected", sharingPanel), {12, 220, 305, 22}, h);
  SetFont(sharingHeading, 14, true);
  sharingDetail = Place(WrappingLabel("Starting connection…", sharingPanel), {12, 169, 305, 48}, h);
  auto* panelDisconnect = Place(new QPushButton("Disconnect", sharingPanel), {12, 138, 120, 28}, h);
  QObject::connect(panelDisconnect, &QPushButton::clicked, this, [this] { disconnect(sender()); });
  supportButton =
      Place(new QPushButton(ShownAsWritten("Chat & files"), sharingPanel), {145, 138, 170, 28}, h);
  QObject::connect(supportButton, &QPushButton::clicked, this, [this] { showSupport(sender()); });
  auto* endApp = Place(new QPushButton("End App", sharingPanel), {12, 103, 303, 28}, h);
  QObject::connect(endApp, &QPushButton::clicked, this, [this] { quit(sender()); });
  panelChatPopup =
      Place(new QCheckBox("Automatic chat popups", sharingPanel), {12, 72, 303, 24}, h);
  panelChatSound =
      Place(new QCheckBox("Chat notification sounds", sharingPanel), {12, 46, 303, 24}, h);
  // Taken over from the main window's boxes, which hold the loaded preferences by now.
  panelChatPopup->setChecked(chatPopup->isChecked());
  panelChatSound->setChecked(chatSound->isChecked());
  for (QCheckBox* box : {panelChatPopup, panelChatSound})
    QObject::connect(box, &QCheckBox::clicked, this, [this] { saveChatPreferences(sender()); });
  panelUpdateButton =
      Place(new QPushButton("Check for updates", sharingPanel), {12, 5, 303, 30}, h);
  QObject::connect(panelUpdateButton, &QPushButton::clicked, this,
                   [this] { checkForUpdates(sender()); });

  // Has to come before show(), as the window manager reads the hints when it takes the window on.
  // Placing comes after show(), because frameGeometry() can include the title bar only once the
  // window has a frame.
  ShowOnAllWorkspaces(sharingPanel);
  sharingPanel->show();
  placeSharingPanel();
}

// 12 points from the right and bottom edges of the screen's free area.
void ConnectionController::placeSharingPanel() {
  QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  QRect frame = sharingPanel->frameGeometry();
  // 342 is the panel's width of 330 plus the margin of 12. The height comes from the frame, since
  // a title bar adds to the 255 of the content. The area's x and y are added because it need not
  // start at 0,0, for example beside a dock or below a top bar.
  sharingPanel->move(screen.x() + screen.width() - 342,
                     screen.y() + screen.height() - 12 - frame.height());
}

void ConnectionController::buildStatusItem() {
  // The menu has no parent widget, so this holder owns it, and the menu in turn owns its actions.
  menuHolder_ = std::make_unique<QMenu>();
  QMenu* menu = menuHolder_.get();
  // Serves as a line of text: it is disabled, so it can't be chosen, and the pointer is kept so
  // that its wording can be changed.
  statusMenu = menu->addAction("Starting…");
  statusMenu->setEnabled(false);
  menu->addSeparator();
  QObject::connect(menu->addAction("Open Orvelle Remote Control"), &QAction::triggered, this,
                   [this] { show(sender()); });
  QObject::connect(menu->addAction(ShownAsWritten("Chat & files")), &QAction::triggered, this,
                   [this] { showSupport(sender()); });
  QObject::connect(menu->addAction("Connect"), &QAction::triggered, this,
                   [this] { connect(sender()); });
  QObject::connect(menu->addAction("Disconnect"), &QAction::triggered, this,
                   [this] { disconnect(sender()); });
  QObject::connect(menu->addAction("Check for updates"), &QAction::triggered, this,
                   [this] { checkForUpdates(sender()); });
  QObject::connect(menu->addAction("Quit"), &QAction::triggered, this, [this] { quit(sender()); });
  // Made last, because it is handed the finished menu.
  itemHolder_ = std::make_unique<StatusItem>(bundlePath + "/Contents/Resources/AppIcon.png", menu);
  item = itemHolder_.get();
}

// Brings the main window back from any state. show() alone would leave a minimised window
// minimised, hence showNormal() first. raise() only changes the stacking and activateWindow() asks
// for the keyboard focus, so both are needed.
void ConnectionController::show(QObject*) {
  if (window->isMinimized()) window->showNormal();
  window->show();
  window->raise();
  window->activateWindow();
}

}  // namespace orvelle::connection_app
