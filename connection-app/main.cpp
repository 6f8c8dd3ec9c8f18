// The tray app: one copy per runtime folder and one controller, started once the event loop runs,
// ended when it says so.

#include <memory>

#include <QApplication>
#include <QDir>
#include <QSocketNotifier>
#include <QTimer>

#include "connection_controller.h"
#include "linux/single_copy.h"

int main(int argc, char** argv) {
  using orvelle::connection_app::ConnectionController;
  using orvelle::connection_app::SingleCopy;
  QApplication app(argc, argv);
  // The executable lives in VelmarGatewayConnection.app/Contents/MacOS.
  ConnectionController controller(
      QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../.."));
  // A second launch hands over to the running copy before it touches the settings or the worker.
  SingleCopy copy(controller.root.toStdString());
  if (copy.claim() == SingleCopy::Claim::kHeldElsewhere) {
    copy.wakeRunningCopy();
    return 0;
  }
  app.setQuitOnLastWindowClosed(controller.applicationShouldTerminateAfterLastWindowClosed());
  // exit, not quit: quit first tries to close every window, and the main window's close asks to
  // quit again instead of closing.
  QObject::connect(
      &controller, &ConnectionController::terminated, &app, [] { QCoreApplication::exit(0); },
      Qt::QueuedConnection);
  std::unique_ptr<QSocketNotifier> wake;
  QTimer::singleShot(0, &controller, [&] {
    controller.applicationDidFinishLaunching();
    // Later launches are answered once there is a main window to show.
    if (copy.wakeDescriptor() < 0) return;
    wake = std::make_unique<QSocketNotifier>(copy.wakeDescriptor(), QSocketNotifier::Read);
    QObject::connect(wake.get(), &QSocketNotifier::activated, &controller, [&] {
      copy.takeWakeRequests();
      controller.show();
    });
  });
  return app.exec();
}
