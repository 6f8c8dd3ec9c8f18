#include "x_properties.h"

#include <X11/Xatom.h>

#include <algorithm>

#include "poll_until.h"

namespace orvelle::testing {

std::vector<unsigned long> ReadListProperty(Display* display, Window window, const char* property,
                                            Atom type) {
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 4096, False,
                         type, &actualType, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    if (format == 32) {
      const auto* longs = reinterpret_cast<const unsigned long*>(data);
      values.assign(longs, longs + count);
    }
    XFree(data);
  }
  return values;
}

bool ShadeAndWait(Display* display, Window window) {
  const Atom shaded = XInternAtom(display, "_NET_WM_STATE_SHADED", False);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 1;  // add
  event.xclient.data.l[1] = static_cast<long>(shaded);
  event.xclient.data.l[3] = 1;  // from an application
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(display, False);
  return PollUntil([&] {
    const std::vector<unsigned long> state =
        ReadListProperty(display, window, "_NET_WM_STATE", XA_ATOM);
    return std::find(state.begin(), state.end(), shaded) != state.end();
  });
}

}  // namespace orvelle::testing
