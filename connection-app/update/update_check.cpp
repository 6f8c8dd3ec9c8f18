// The update check on the main thread: its entry action with the precondition and the button
// states, the completion step with the consent alert and the installer hand-off, and the report
// of a failed install at launch. The work between runs in the background (update_pipeline.h).

#include <unistd.h>

#include <QPushButton>
#include <QStringDecoder>

#include <bounded_file.h>

#include "connection_controller.h"
#include "json_values.h"
#include "update/update_pipeline.h"
#include "update/update_server.h"

namespace orvelle::connection_app {

namespace {

// The installer's report is a short text; anything longer is not its.
constexpr std::size_t kResultLimit = 65'536;

}  // namespace

// The two buttons change together, so neither offers a check while one is running.
void ConnectionController::setUpdateButtons(const QString& title, bool enabled) {
  for (QPushButton* button : {updateButton, panelUpdateButton}) {
    button->setText(title);
    button->setEnabled(enabled);
  }
}

// Runs as a chain: CheckManifest in the background, a completion that changes the button title,
// StageUpdate in the background, then finishUpdate. When the first step already yields an outcome,
// the download is skipped and finishUpdate follows at once.
void ConnectionController::checkForUpdates(QObject*) {
  // Set from the start of a check until finishUpdate clears it; it stays set after a hand-off to
  // the installer, as the app is quitting.
  if (updating) return;
  std::optional<QString> server = StringMember(read("connection-settings.json"), "gatewayServer");
  if (!server) server = defaultServer();
  std::optional<std::string> origin = UpdateOrigin(server.value_or("").toStdString());
  if (!origin) {
    updateMessage("Save a valid HTTPS gateway server before checking for updates.");
    return;
  }
  updating = true;
  setUpdateButtons("Checking…", false);

  std::optional<QString> pin = StringMember(read("appsettings.Local.json"), "CertificateSha256");
  std::error_code noTemporaryFolder;
  // Gathered here and captured by value, so the background steps work from this copy and not from
  // the controller's members. With the error code passed, a missing temporary folder gives an
  // empty path instead of an exception.
  UpdateCheck check{*origin,
                    pin ? std::optional(pin->toStdString()) : std::nullopt,
                    version.toStdString(),
                    (bundlePath + "/Contents/Resources/Install-Update.sh").toStdString(),
                    temporaryFolder.empty()
                        ? std::filesystem::temp_directory_path(noTemporaryFolder)
                        : temporaryFolder,
                    updateTimeouts};
  background->run([this, check]() -> BackgroundWork::Completion {
    std::variant<UpdateManifest, UpdateOutcome> step = CheckManifest(check);
    if (auto* outcome = std::get_if<UpdateOutcome>(&step))
      return [this, outcome = *outcome] { finishUpdate(outcome); };
    return [this, check, manifest = std::get<UpdateManifest>(step)] {
      setUpdateButtons("Downloading…", false);
      SystemServices* system = services.get();
      background->run([this, check, manifest, system]() -> BackgroundWork::Completion {
        UpdateOutcome outcome = StageUpdate(check, manifest, *system);
        return [this, outcome] { finishUpdate(outcome); };
      });
    };
  });
}

void ConnectionController::finishUpdate(UpdateOutcome outcome) {
  // No message means an update is staged and ready, so such an outcome must carry its staging
  // folder, which is dereferenced below.
  if (!outcome.message) {
    show();
    const int answer = runAlert({"Install Mac update " + QString::fromStdString(outcome.version),
                                 "The app will disconnect briefly and restart. Your settings and "
                                 "capture permissions will be preserved.",
                                 {"Install and restart", "Cancel"}});
    // 0 is the first button. Any other answer falls through to the cleanup without a message, so
    // cancelling is silent.
    if (answer == 0) {
      const std::filesystem::path& staging = *outcome.staging;
      // The script takes these by position. Running it through /bin/sh means it needs no execute
      // permission.
      if (services->startProgram(
              "/bin/sh", {(staging / "install.sh").string(), staging.string(), root.toStdString(),
                          bundlePath.toStdString(), std::to_string(::getpid()), outcome.version})) {
        // The script owns the staging folder now; the buttons stay as they are until the end.
        updateRestart = true;
        quit();
        return;
      }
      outcome.message = "Could not start the update installer.";
    }
  }
  // Reached after a cancel, a failed installer start or an outcome that came with a message; the
  // hand-off returns earlier, because the script still needs this folder.
  if (outcome.staging) {
    std::error_code ignored;
    std::filesystem::remove_all(*outcome.staging, ignored);
  }
  updating = false;
  setUpdateButtons("Check for updates", true);
  if (outcome.message) updateMessage(QString::fromStdString(*outcome.message));
}

void ConnectionController::reportInstallerResult() {
  const QString file = path("update-result.txt");
  std::optional<std::string> bytes = orvelle::ReadBoundedFile(file.toStdString(), kResultLimit);
  if (!bytes) return;
  QStringDecoder utf8(QStringDecoder::Utf8);
  const QString text = utf8(QByteArrayView(*bytes));
  // Must come after the conversion to QString above, which is what does the decoding. A report
  // that is not valid UTF-8 stays on disk and is not shown.
  if (utf8.hasError()) return;
  std::error_code ignored;
  // Removed before the message is shown, so a failure is not reported again at the next launch. A
  // report with any other beginning is dropped without a word.
  std::filesystem::remove(file.toStdString(), ignored);
  if (text.startsWith(u"Update failed")) updateMessage(text);
}

}  // namespace orvelle::connection_app
