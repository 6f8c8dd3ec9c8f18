#include "x_error_trap.h"

#include <X11/Xlib-xcb.h>

namespace orvelle::display_tool {

namespace {
// The innermost trap; the tool has one thread, Xlib one process-wide handler.
XErrorTrap* active = nullptr;
}  // namespace

XErrorTrap::XErrorTrap(Display* display) : display_(display), outer_(active) {
  XSync(display_, False);  // earlier requests' errors are not ours
  active = this;
  previous_ = XSetErrorHandler(&XErrorTrap::handle);
}

XErrorTrap::~XErrorTrap() {
  XSync(display_, False);
  XSetErrorHandler(previous_);
  active = outer_;
}

int XErrorTrap::check() {
  XSync(display_, False);
  if (xcb_connection_has_error(XGetXCBConnection(display_))) return kConnectionLost;
  int code = firstError_;
  firstError_ = 0;
  return code;
}

int XErrorTrap::handle(Display* display, XErrorEvent* event) {
  for (XErrorTrap* trap = active; trap; trap = trap->outer_) {
    if (trap->display_ == display) {
      if (trap->firstError_ == 0) trap->firstError_ = event->error_code;
      return 0;
    }
  }
  // Another connection's error, outside any trap of ours: leave it to whoever set a handler.
  XErrorTrap* outermost = active;
  while (outermost && outermost->outer_) outermost = outermost->outer_;
  return outermost && outermost->previous_ ? outermost->previous_(display, event) : 0;
}

}  // namespace orvelle::display_tool
