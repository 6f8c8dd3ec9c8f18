// Actions and periodic work of the support subsystem. They are wired to their controls and called
// where the app calls them, and do nothing until that subsystem lands.

#include "connection_controller.h"

namespace orvelle::connection_app {

// The chat and files window is not built yet; nothing to show.
void ConnectionController::showSupport(QObject*) {}

// The chat preferences file is written with the chat and files window; nothing to save yet.
void ConnectionController::saveChatPreferences(QObject*) {}

// The support state is not read yet; the chat and files window has nothing to refresh.
void ConnectionController::refreshSupport() {}

}  // namespace orvelle::connection_app
