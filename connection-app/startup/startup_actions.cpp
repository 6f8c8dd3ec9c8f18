// The startup button, the Screen Sharing settings button and the service line: the controller's
// side of the startup entry and of the Screen Sharing probe. The entry file is read afresh on every
// call; the probe runs as background work and reports back on the main thread.

#include <QLabel>
#include <QPushButton>

#include "connection_controller.h"
#include "startup/service_status.h"
#include "startup/startup_entry.h"

namespace orvelle::connection_app {

namespace {

const Alert kRegisterAlert{
    "Register as service",
    "Register this app to start automatically after sign-in? Apple Screen Sharing handles the Mac "
    "lock screen and must be enabled for your account in Sharing settings. Registration does not "
    "change Screen Recording, Accessibility, FileVault or automatic login. A gateway sign-in route "
    "must be configured for a new Mac.",
    {"Register", "Cancel"}};

const Alert kUnregisterAlert{
    "Server unregister",
    "Remove automatic startup for this app? The running connection stays open. Apple's Screen "
    "Sharing and other remote-access tools remain enabled; use Screen Sharing settings if you want "
    "to turn off native unlock access.",
    {"Unregister", "Cancel"}};

const char* const kUnfamiliarEntry =
    "An unfamiliar startup entry uses this name. It was left unchanged.";

QString Description(const std::error_code& error) {
  return QString::fromStdString(error.message());
}

}  // namespace

std::optional<std::filesystem::path> ConnectionController::startupPath() const {
  std::optional<std::filesystem::path> folder = services->autostartFolder();
  if (!folder) return std::nullopt;
  return StartupPath(*folder);
}

bool ConnectionController::startupRegistered() const {
  std::optional<std::filesystem::path> path = startupPath();
  std::optional<StartupFile> file = path ? ReadStartupFile(*path) : std::nullopt;
  return file && IsOwnStartupEntry(file->content, executablePath.toStdString());
}

void ConnectionController::changeServiceRegistration(QObject*) {
  if (updating) return;
  show();
  const bool registered = startupRegistered();
  if (runAlert(registered ? kUnregisterAlert : kRegisterAlert) != 0) return;

  // The file may have changed while the alert was open: recognise it again, and remember which
  // file was recognised so that no other file is removed in its place.
  std::optional<std::filesystem::path> path = startupPath();
  if (!path) {
    updateMessage(Description(std::make_error_code(std::errc::no_such_file_or_directory)));
    return;
  }
  const std::string executable = executablePath.toStdString();
  std::optional<StartupFile> file = ReadStartupFile(*path);
  const bool own = file && IsOwnStartupEntry(file->content, executable);
  if (StartupFileExists(*path) && !own) {
    updateMessage(kUnfamiliarEntry);
    return;
  }

  StartupChange change;
  if (registered)
    change = own ? RemoveStartupEntry(*path, *file)
                 : StartupChange{false, std::make_error_code(std::errc::no_such_file_or_directory)};
  else if (!own)  // registered meanwhile by another copy at this same path: nothing to write
    change = CreateStartupEntry(*path, executable);
  if (change.foreign) {
    updateMessage(kUnfamiliarEntry);
    return;
  }
  if (change.error) {
    updateMessage(Description(change.error));
    return;
  }
  refreshServiceStatus();
  if (!registered && !nativeSharingReady) openScreenSharingSettings();
}

void ConnectionController::openScreenSharingSettings(QObject*) {
  // Where the desktop has no known sharing settings nothing opens; the next refresh probes anyway.
  services->openSharingSettings();
  lastServiceProbe.reset();
}

void ConnectionController::refreshServiceStatus() {
  if (!serviceButton) return;
  ServiceView view = ServiceStatusView(startupRegistered(), updating, nativeSharingReady);
  serviceButton->setEnabled(view.buttonEnabled);
  serviceButton->setText(QString::fromStdString(view.buttonTitle));
  serviceStatus->setText(QString::fromStdString(view.text));

  const auto now = uptime();
  if (!ProbeDue(serviceProbeRunning, lastServiceProbe, now)) return;
  serviceProbeRunning = true;
  lastServiceProbe = now;
  SystemServices* system = services.get();  // outlives the background work
  background->run([this, system]() -> BackgroundWork::Completion {
    const bool ready =
        system->probeTcp(kProbeHost, kProbePort, kProbeTimeout) == TcpProbeResult::kAnswering;
    return [this, ready] {
      nativeSharingReady = ready;
      serviceProbeRunning = false;
      refreshServiceStatus();
    };
  });
}

}  // namespace orvelle::connection_app
