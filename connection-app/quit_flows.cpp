// Connect, disconnect and quit. Connect and Disconnect only rewrite the settings (the worker
// follows the file); quitting writes run false and then signals the worker this app launched.

#include <QEvent>
#include <QLineEdit>
#include <QWidget>

#include "connection_controller.h"
#include "json_values.h"

namespace orvelle::connection_app {

void ConnectionController::connect(QObject*) {
  if (saveName(nameField->text(), serverField->text(), true, true)) startWorker();
}

void ConnectionController::disconnect(QObject*) {
  // Field edits never saved by Connect are not applied here.
  std::optional<nlohmann::json> settings = read("connection-settings.json");
  saveName(StringMember(settings, "name").value_or(nameField->text()),
           StringMember(settings, "gatewayServer").value_or(serverField->text()), false, true);
}

void ConnectionController::quit(QObject*) { requestTermination(); }

bool ConnectionController::windowShouldClose(QWidget*) {
  requestTermination();
  return false;
}

void ConnectionController::requestTermination() {
  if (!applicationShouldTerminate()) return;
  applicationWillTerminate();
  emit terminated();
}

bool ConnectionController::applicationShouldTerminate() {
  if (updateRestart) {
    terminating = true;
    return true;
  }
  // The main window comes back first so that it is visible behind the question.
  show();
  window->repaint();
  int answer = runAlert({"Do you really want to quit?",
                         "This disconnects the computer and ends remote viewing and control.",
                         {"Cancel", "Quit"}});
  if (answer != 1) return false;
  terminating = true;
  return true;
}

void ConnectionController::applicationWillTerminate() {
  std::optional<nlohmann::json> settings = read("connection-settings.json");
  const bool connectChoice = updateRestart && TruthMember(settings, "connect", false);
  saveName(StringMember(settings, "name").value_or(HostName()),
           StringMember(settings, "gatewayServer").value_or(serverField->text()), connectChoice,
           false);
  if (worker) worker->terminate();
}

bool ConnectionController::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Close && (watched == window || watched == sharingPanel)) {
    // The sharing panel is never hidden; the main window's close button asks to quit.
    event->ignore();
    if (watched == window && !terminating) windowShouldClose(window);
    return true;
  }
  // The panel stays on screen from launch to exit. Its hints ask for no minimise button, but some
  // window managers (openbox) minimise it anyway: it comes back at once.
  if (event->type() == QEvent::WindowStateChange && watched == sharingPanel &&
      sharingPanel->isMinimized())
    QTimer::singleShot(0, sharingPanel, [panel = sharingPanel] { panel->showNormal(); });
  return QObject::eventFilter(watched, event);
}

}  // namespace orvelle::connection_app
