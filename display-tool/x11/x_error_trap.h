#pragma once
// Turns the X errors of a stretch of requests into a result instead of Xlib's default handler,
// which prints and exits. Include only from x11/ sources.

#include <X11/Xlib.h>

namespace orvelle::display_tool {

class XErrorTrap {
 public:
  explicit XErrorTrap(Display* display);
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Given by check() once the connection has broken: the requests since may never have arrived.
  static constexpr int kConnectionLost = -1;

  // Waits for every request sent so far and gives the code of the first error among them since
  // the trap was set or last checked (0 for none), then starts over.
  int check();

 private:
  static int handle(Display* display, XErrorEvent* event);
  Display* display_;
  int firstError_ = 0;
  XErrorTrap* outer_;
  int (*previous_)(Display*, XErrorEvent*);
};

}  // namespace orvelle::display_tool
