/*
 * Opens and closes Xlib displays so that a lost connection does not end the process.
 */
#include "x11/xlib_display.h"

#include <X11/Xlib-xcb.h>

namespace orvelle::x11 {
namespace {

int IgnoreBrokenConnection(Display*) { return 0; }

// Xlib calls this once the I/O error handler has returned; the default one exits the process.
void KeepRunning(Display*, void*) {}

bool Broken(Display* display) { return xcb_connection_has_error(XGetXCBConnection(display)) != 0; }

}  // namespace

Display* OpenDisplay(const std::string& name) {
  Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (display != nullptr) {
    // This handler is process-wide, whereas the exit handler belongs to one display and must be
    // set for each.
    XSetIOErrorHandler(&IgnoreBrokenConnection);
    XSetIOErrorExitHandler(display, &KeepRunning, nullptr);
  }
  return display;
}

void CloseDisplay(Display* display) {
  if (display != nullptr && !Broken(display)) XCloseDisplay(display);
}

}  // namespace orvelle::x11
