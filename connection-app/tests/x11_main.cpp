// The desktop tests run the controller on a real X display: a private Xvfb managed by openbox,
// with trayer as the system tray. The tests run in a network namespace of the program's own, where
// the Screen Sharing port 5900 is theirs alone; the X server does not: display numbers are handed
// out by the sockets of the machine's own namespace, and a server in another would take a number
// already in use. Clients in the namespace reach it through its socket file.
#include <stdlib.h>
#include <iostream>

#include <gtest/gtest.h>
#include <private_network.h>
#include <runtime_folder.h>
#include <x_server.h>

#include <QApplication>
#include "x11_outside_app.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  orvelle::testing::PrivateRuntimeFolder runtime;
  if (!runtime.ok()) {
    std::cerr << "no runtime folder for the desktop tests\n";
    return 1;
  }
  orvelle::testing::XServer server({.windowManager = true});
  if (!server.ok()) {
    std::cerr << "no X server for the desktop tests: " << server.error() << "\n";
    return 1;
  }
  // While the program still has one thread; the tests that need it say so when it failed.
  orvelle::testing::EnterPrivateNetwork();
  ::setenv("DISPLAY", server.display().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  // A system tray for the tray item, started after the window manager and before the app.
  pid_t tray = orvelle::testing::StartProcess({"trayer"});
  if (tray <= 0 || !orvelle::connection_app::WaitForTray()) {
    std::cerr << "trayer did not provide a system tray\n";
    return 1;
  }
  QApplication app(argc, argv);
  int result = RUN_ALL_TESTS();
  orvelle::testing::StopProcess(tray);
  return result;
}
