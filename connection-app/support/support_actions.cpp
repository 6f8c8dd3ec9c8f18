// The support channel's operations: the refresh on every tick with its unread count and alerts,
// the window's opening, the chat preferences and the commands written for the worker.

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include <atomic_file.h>
#include <json_io.h>

#include "connection_controller.h"
#include "shown_as_written.h"
#include "support_commands.h"
#include "support_state.h"

namespace orvelle::connection_app {

void ConnectionController::showSupport(QObject*) {
  if (!supportWindow) {
    buildSupportWindow();
    supportFingerprint.reset();
  }
  if (supportWindow->isMinimized()) supportWindow->showNormal();
  supportWindow->show();
  supportWindow->raise();
  supportWindow->activateWindow();
  refreshSupport();
}

void ConnectionController::refreshSupport() {
  std::optional<nlohmann::json> object = read("support/state.json");
  if (!object) return;  // absent or unusable: this tick changes nothing
  const SupportState state = ReadSupportState(object);

  const bool windowIsKey = supportWindow && supportWindow->isActiveWindow();
  const MessageCount count = NoteOperatorMessages(state, windowIsKey, knownMessages, readMessages);
  supportButton->setText(ShownAsWritten(QString::fromStdString(SupportButtonTitle(count.unread))));

  // The first refresh that reads a state never alerts; later ones alert once however many
  // messages are new. The popup refreshes again, which then finds every message known.
  const bool wasInitialized = chatInitialized;
  chatInitialized = true;
  if (count.anyNew && wasInitialized) {
    if (chatSound->isChecked()) services->playMessageSound();  // nothing to play: no sound
    if (chatPopup->isChecked()) showSupport();
  }
  supportNotification = state.notification;

  if (!supportWindow) return;
  std::string fingerprint = SupportFingerprint(*object);
  if (fingerprint == supportFingerprint) return;
  supportFingerprint = std::move(fingerprint);
  rebuildSupport(object);
}

void ConnectionController::saveChatPreferences(QObject* sender) {
  if (sender == panelChatPopup) chatPopup->setChecked(panelChatPopup->isChecked());
  if (sender == panelChatSound) chatSound->setChecked(panelChatSound->isChecked());
  panelChatPopup->setChecked(chatPopup->isChecked());
  panelChatSound->setChecked(chatSound->isChecked());
  nlohmann::json preferences = {{"autoPopup", chatPopup->isChecked() ? 1 : 0},
                                {"sound", chatSound->isChecked() ? 1 : 0}};
  // A failed write stays on screen as clicked and is lost at the next start.
  WriteFileAtomically(path("chat-notifications.json").toStdString(), CompactJson(preferences));
}

bool ConnectionController::supportCommand(const nlohmann::json& command) {
  return WriteCommandFile(path("support/commands").toStdString(), command);
}

void ConnectionController::sendChat(QObject*) {
  std::optional<std::string> text = ChatText(chatInput->text().toStdString());
  if (!text) return;  // nothing to send, or too long: the field keeps what was typed
  // The field is emptied only once the message is on its way, so a failed write loses nothing.
  if (supportCommand(ChatCommand(*text))) chatInput->clear();
}

void ConnectionController::decideTransfer(QObject* sender) {
  auto* button = qobject_cast<QWidget*>(sender);
  if (!button) return;
  supportCommand(
      TransferCommand(button->property("tag").toInt(), button->objectName().toStdString()));
  button->setEnabled(false);  // only this one: the row's other button stays until a rebuild
}

}  // namespace orvelle::connection_app
