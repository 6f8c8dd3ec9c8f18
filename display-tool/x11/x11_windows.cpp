#include "x11_windows.h"

#include <X11/Xatom.h>

#include "x_error_trap.h"

namespace orvelle::display_tool {

namespace {

// The stacking list runs bottom to top.
std::vector<Window> StackingBottomFirst(Display* display, Window root) {
  Atom property = XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False);
  Atom type;
  int format;
  unsigned long count = 0, after;
  unsigned char* data = nullptr;
  std::vector<Window> windows;
  if (XGetWindowProperty(display, root, property, 0, 1 << 20, False, XA_WINDOW, &type, &format,
                         &count, &after, &data) != Success) {
    return windows;
  }
  if (data && type == XA_WINDOW && format == 32) {
    // Format-32 data arrives as an array of C long, whatever the width of long.
    const long* ids = reinterpret_cast<const long*>(data);
    windows.assign(ids, ids + count);
  }
  if (data) XFree(data);
  return windows;
}

}  // namespace

std::vector<OnScreenWindow> ClientWindowsOnScreen(Display* display, Window root) {
  XErrorTrap trap(display);
  std::vector<Window> stacking = StackingBottomFirst(display, root);
  trap.check();
  std::vector<OnScreenWindow> windows;
  for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
    XWindowAttributes attributes;
    Window child;
    int x = 0, y = 0;
    bool read = XGetWindowAttributes(display, *it, &attributes) &&
                XTranslateCoordinates(display, *it, root, 0, 0, &x, &y, &child);
    if (trap.check() || !read || attributes.map_state != IsViewable) continue;
    windows.push_back(
        {static_cast<std::uint32_t>(*it),
         {double(x), double(y), double(attributes.width), double(attributes.height)}});
  }
  return windows;
}

}  // namespace orvelle::display_tool
