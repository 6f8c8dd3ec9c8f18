#pragma once
// The tray app's one controller: it owns every window, control and process handle for the life of
// the process, and its methods are the app's actions and operations. Everything runs on the main
// thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <nlohmann/json.hpp>

#include "background_work.h"
#include "system_services.h"
#include "update/update_fetch.h"
#include "worker_process.h"

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace orvelle::connection_app {

struct UpdateOutcome;

class StatusItem;
struct StatusView;

// A modal alert: message text, informative text and its buttons in order. The first is the
// default; Escape and the window's close button choose "Cancel" when the alert has it, else the
// first.
struct Alert {
  QString messageText;
  QString informativeText;
  QStringList buttons;
};

class ConnectionController : public QObject {
  Q_OBJECT

 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  using AlertAnswer = std::function<int(const Alert&)>;

  // bundlePath is the .app folder; its Info.plist decides the runtime folder and the version.
  explicit ConnectionController(const QString& bundlePath);
  ~ConnectionController() override;

  // State. Widgets are owned by their windows, the windows, menu and tray item by the controller.
  QString root;  // runtime folder, fixed at construction
  QWidget* window = nullptr;
  QLineEdit* nameField = nullptr;
  QLabel* status = nullptr;
  QLineEdit* serverField = nullptr;
  QPushButton* disconnectButton = nullptr;
  StatusItem* item = nullptr;
  QAction* statusMenu = nullptr;
  std::optional<WorkerProcess> worker;
  QWidget* sharingPanel = nullptr;
  QLabel* sharingHeading = nullptr;
  QLabel* sharingDetail = nullptr;
  bool terminating = false;
  QWidget* supportWindow = nullptr;  // built by the first showSupport, never destroyed
  QPlainTextEdit* chatHistory = nullptr;
  QLineEdit* chatInput = nullptr;
  QWidget* transferRows = nullptr;
  QPushButton* supportButton = nullptr;
  std::optional<std::string> supportFingerprint;  // of the state last drawn; none: rebuild
  std::int64_t supportNotification = 0;
  std::set<std::string> readMessages;   // operator messages seen while the window was key
  std::set<std::string> knownMessages;  // operator messages any refresh saw
  bool chatInitialized = false;
  QCheckBox* chatPopup = nullptr;
  QCheckBox* chatSound = nullptr;
  QCheckBox* panelChatPopup = nullptr;
  QCheckBox* panelChatSound = nullptr;
  QPushButton* updateButton = nullptr;
  QPushButton* panelUpdateButton = nullptr;
  bool updateRestart = false;
  QPushButton* serviceButton = nullptr;
  QLabel* serviceStatus = nullptr;
  bool updating = false;  // an update check is running
  // The Screen Sharing probe: the last result, whether one runs, when the last one started.
  bool nativeSharingReady = false;
  bool serviceProbeRunning = false;
  std::optional<std::chrono::steady_clock::time_point> lastServiceProbe;

  QString bundlePath;
  QString executablePath;  // the running program, absolute; the startup entry starts it
  QString version;         // CFBundleVersion, "1" when missing
  QTimer tickTimer;

  // Seams for tests: the current time, and who answers alerts (unset: the user, modally).
  Clock clock = [] { return std::chrono::system_clock::now(); };
  // The monotonic clock, for intervals that must not follow changes of the wall clock.
  std::function<std::chrono::steady_clock::time_point()> uptime = [] {
    return std::chrono::steady_clock::now();
  };
  AlertAnswer answerAlert;
  // Where update checks make their staging folders (empty: the system's temporary folder), and
  // the timeouts of their fetches.
  std::filesystem::path temporaryFolder;
  FetchTimeouts updateTimeouts;
  // Seams for tests: the OS services and the work off the main thread. Declared in this order so
  // that the services outlive the background work, whose jobs may use them.
  std::unique_ptr<SystemServices> services;
  std::unique_ptr<BackgroundWork> background;

  // Launch and shell.
  void applicationDidFinishLaunching();
  // The windows, the panel, the tray item and its menu (part of the launch sequence).
  void buildWindows();
  void show(QObject* sender = nullptr);
  bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }

  // Settings files.
  QString path(const QString& name) const;
  std::optional<nlohmann::json> read(const QString& name) const;
  std::optional<QString> defaultServer() const;
  // False when a value was refused (after its alert) or the write failed.
  bool saveName(const QString& name, const QString& server, bool connect, bool run);
  bool fresh(const std::optional<nlohmann::json>& statusObject) const;

  // Worker supervision. Failures are reported in the status line.
  bool refreshRuntimeIdentity();
  void startWorker();

  // Status polling.
  void tick(QObject* timer = nullptr);

  // Connect, disconnect and quit.
  void connect(QObject* sender = nullptr);
  void disconnect(QObject* sender = nullptr);
  void quit(QObject* sender = nullptr);
  bool windowShouldClose(QWidget* closingWindow);
  // True: terminate now; false: cancel.
  bool applicationShouldTerminate();
  void applicationWillTerminate();

  // Runs a modal alert with the tick paused and returns the index of the chosen button.
  int runAlert(const Alert& alert);

  // Every message of the update and startup subsystems: the main window, then a modal alert.
  void updateMessage(const QString& text);
  // The update check's last step, on the main thread: a message is shown after the staging folder
  // is removed and the buttons are reset; a staged update asks to install and hands off to the
  // installer script.
  void finishUpdate(UpdateOutcome outcome);
  // Both "Check for updates" buttons.
  void setUpdateButtons(const QString& title, bool enabled);

  // The startup entry, and the service line with the Screen Sharing probe. startupPath is none
  // when no home folder is known.
  std::optional<std::filesystem::path> startupPath() const;
  bool startupRegistered() const;

  // Support channel: the chat and files window, its refresh on every tick, the chat preferences
  // and the command files for the worker.
  void showSupport(QObject* sender = nullptr);
  void refreshSupport();
  void saveChatPreferences(QObject* sender = nullptr);
  // Writes the command as a new command file; false when it could not be written.
  bool supportCommand(const nlohmann::json& command);
  void sendChat(QObject* sender = nullptr);
  // sender carries the decision code as its "tag" property and the transfer's id as its name.
  void decideTransfer(QObject* sender);

  // Actions and periodic work of the update and startup subsystems.
  void checkForUpdates(QObject* sender = nullptr);
  void changeServiceRegistration(QObject* sender = nullptr);
  void openScreenSharingSettings(QObject* sender = nullptr);
  void refreshServiceStatus();
  void reportInstallerResult();

 signals:
  // Emitted once the app has done its last step; main ends the event loop on it.
  void terminated();

 protected:
  // The main window's close button asks to quit instead of closing.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildMainWindow();
  void buildSharingPanel();
  void buildStatusItem();
  void buildSupportWindow();
  void rebuildSupport(const std::optional<nlohmann::json>& state);
  void loadChatPreferences();
  void placeSharingPanel();
  void requestTermination();
  // Puts one tick's view of the connection on the widgets.
  void showStatus(const StatusView& view);

  std::unique_ptr<QWidget> mainWindowHolder_;
  std::unique_ptr<QWidget> sharingPanelHolder_;
  std::unique_ptr<QMenu> menuHolder_;
  std::unique_ptr<StatusItem> itemHolder_;
  std::unique_ptr<QWidget> supportWindowHolder_;
  QString shownHistory_;  // the text last put into chatHistory
};

// The host name (at most 255 bytes, as UTF-8), or "Mac" when it cannot be read.
QString HostName();

}  // namespace orvelle::connection_app
