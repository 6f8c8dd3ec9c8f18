/*
 * Acts on the DISPLAY server as a separate client, through child processes or a short-lived Xlib
 * connection.
 */
#include "x11_desktop.h"

#include <stdlib.h>

#include <x_server.h>

#include <X11/Xlib.h>

std::string RunOnDisplay(const std::vector<std::string>& argv) {
  return orvelle::testing::RunProcess(argv, "", {std::string("DISPLAY=") + ::getenv("DISPLAY")}, 10)
      .out;
}

void CloseThroughWindowManager(unsigned long window) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = CurrentTime;
  event.xclient.data.l[1] = 2;  // from a pager or the user
  // Goes to the root window, where the window manager listens; the target is named only inside the
  // event.
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  // Closing also flushes the queued event to the server.
  XCloseDisplay(display);
}
