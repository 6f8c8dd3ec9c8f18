// The tray app: one controller, started once the event loop runs, ended when it says so.

#include <QApplication>
#include <QDir>
#include <QTimer>

#include "connection_controller.h"

int main(int argc, char** argv) {
  using orvelle::connection_app::ConnectionController;
  QApplication app(argc, argv);
  // The executable lives in VelmarGatewayConnection.app/Contents/MacOS.
  ConnectionController controller(
      QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../.."));
  app.setQuitOnLastWindowClosed(controller.applicationShouldTerminateAfterLastWindowClosed());
  // exit, not quit: quit first tries to close every window, and the main window's close asks to
  // quit again instead of closing.
  QObject::connect(
      &controller, &ConnectionController::terminated, &app, [] { QCoreApplication::exit(0); },
      Qt::QueuedConnection);
  QTimer::singleShot(0, &controller, [&controller] { controller.applicationDidFinishLaunching(); });
  return app.exec();
}
