// The one alert through which the update check and the startup entry speak to the user.

#include "connection_controller.h"

namespace orvelle::connection_app {

void ConnectionController::updateMessage(const QString& text) {
  show();
  runAlert({"Orvelle Remote Control updates", text, {"OK"}});
}

}  // namespace orvelle::connection_app
