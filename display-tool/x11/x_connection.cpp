/*
 * Opens and closes the tool's X connection so that losing the server does not end the process.
 */
#include "x_connection.h"

#include <X11/Xlib-xcb.h>

namespace orvelle::display_tool {

namespace {

int IgnoreBrokenConnection(Display*) { return 0; }

// Xlib exits once the I/O error handler returns, unless this second handler replaces that step.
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

void CloseToolDisplay(Display* display) {
  if (!xcb_connection_has_error(XGetXCBConnection(display))) XCloseDisplay(display);
}

}  // namespace orvelle::display_tool
