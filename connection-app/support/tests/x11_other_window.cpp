/*
 * Opens a separate X connection, which is what makes the window another client's, and keeps it
 * until the destructor destroys the window and closes it.
 */
#include "x11_other_window.h"

#include <X11/Xlib.h>

namespace orvelle::connection_app {

OtherClientWindow::OtherClientWindow() {
  Display* display = XOpenDisplay(nullptr);
  display_ = display;
  window_ =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 900, 800, 0, 0, 0xFFFFFF);
  XStoreName(display, window_, "Another application");
  XMapWindow(display, window_);
  // Xlib buffers requests, so without a flush the window might not appear.
  XFlush(display);
}

OtherClientWindow::~OtherClientWindow() {
  auto* display = static_cast<Display*>(display_);
  XDestroyWindow(display, window_);
  XCloseDisplay(display);
}

}  // namespace orvelle::connection_app
