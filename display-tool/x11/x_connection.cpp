#include "x_connection.h"

namespace orvelle::display_tool {

namespace {

int IgnoreBrokenConnection(Display*) { return 0; }

void KeepRunning(Display*, void*) {}

}  // namespace

Display* OpenToolDisplay() {
  Display* display = XOpenDisplay(nullptr);
  if (display) {
    XSetIOErrorHandler(&IgnoreBrokenConnection);
    XSetIOErrorExitHandler(display, &KeepRunning, nullptr);
  }
  return display;
}

}  // namespace orvelle::display_tool
