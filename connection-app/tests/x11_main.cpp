// The desktop tests run the controller on a real X display: a private Xvfb managed by openbox.
#include <stdlib.h>
#include <iostream>

#include <gtest/gtest.h>
#include <x_server.h>
#include <QApplication>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  orvelle::testing::XServer server({.windowManager = true});
  if (!server.ok()) {
    std::cerr << "no X server for the desktop tests: " << server.error() << "\n";
    return 1;
  }
  ::setenv("DISPLAY", server.display().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
