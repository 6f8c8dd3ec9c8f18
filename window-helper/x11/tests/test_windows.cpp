/*
 * Makes real windows over a single Xlib connection and changes them as a client or a user would,
 * so that tests have known pixels and properties to compare with. The server and the window
 * manager act on requests in their own time, so the methods poll the visible result instead of
 * trusting the request: true, or a window id, means that the change has been observed. The
 * constructor may end up with no connection, so ok() must be true before anything else is called.
 * create() writes the properties before it maps, because a window manager reads them when it takes
 * the window over.
 */
#include "test_windows.h"

#include <algorithm>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <vector>

#include "poll_until.h"
#include "x_properties.h"

namespace orvelle::window_helper::x11::testing {
namespace {

using ::orvelle::testing::PollUntil;

// UTF-8 to Latin-1 for WM_NAME (characters beyond Latin-1 become '?').
std::string Latin1(const std::string& utf8) {
  // ASCII is copied, a two-byte sequence is decoded, and anything longer or broken falls to the
  // last branch.
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte < 0x80) {
      out += static_cast<char>(byte);
    } else if ((byte & 0xe0) == 0xc0 && i + 1 < utf8.size()) {
      // For example C3 A9 gives (0x03 << 6) | 0x29 = 0xE9, which fits Latin-1, while C4 80 gives
      // 0x100, the first code that does not.
      const unsigned code = ((byte & 0x1f) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3f);
      out += code < 0x100 ? static_cast<char>(code) : '?';
    } else {
      while (i + 1 < utf8.size() && (static_cast<unsigned char>(utf8[i + 1]) & 0xc0) == 0x80) ++i;
      // The loop has already skipped the continuation bytes, so one character gives one mark: E2
      // 82 AC becomes a single '?', not three.
      out += '?';
    }
  }
  return out;
}

// IsViewable needs every ancestor mapped too, so a client inside an unmapped frame does not count.
bool Viewable(Display* display, Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

}  // namespace

TestWindows::TestWindows(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}

// Closing the connection also destroys the windows made on it, so tests need not remove them.
TestWindows::~TestWindows() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

bool TestWindows::listed(Window window) {
  const std::vector<unsigned long> clients = orvelle::testing::ReadListProperty(
      display_, DefaultRootWindow(display_), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  return std::find(clients.begin(), clients.end(), window) != clients.end();
}

Window TestWindows::create(const TestWindowOptions& options) {
  const int screen = DefaultScreen(display_);
  XSetWindowAttributes attributes{};
  // The colour is used directly as a pixel value, which relies on a TrueColor visual laid out as
  // 0xRRGGBB.
  attributes.background_pixel = options.colour;
  const Window window = XCreateWindow(display_, RootWindow(display_, screen), options.x, options.y,
                                      options.width, options.height, 0, CopyFromParent, InputOutput,
                                      CopyFromParent, CWBackPixel, &attributes);

  // Place exactly where asked: a user-given position and size are honoured by the manager.
  XSizeHints hints{};
  hints.flags = USPosition | USSize;
  hints.x = options.x;
  hints.y = options.y;
  hints.width = options.width;
  hints.height = options.height;
  XSetWMNormalHints(display_, window, &hints);

  const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
  if (options.title) {
    const std::string latin1 = Latin1(*options.title);
    XChangeProperty(display_, window, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(latin1.data()), latin1.size());
    if (options.netName) {
      XChangeProperty(
          display_, window, XInternAtom(display_, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
          reinterpret_cast<const unsigned char*>(options.title->data()), options.title->size());
    }
  }
  if (options.pid) {
    // Xlib takes format 32 data as an array of long, even where long has 64 bits, hence the long
    // copy here and for the atoms below.
    const long pid = *options.pid;
    XChangeProperty(display_, window, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
  }
  if (options.className) {
    // A named copy, because XClassHint holds bare pointers that must live until XSetClassHint
    // returns. "MyApp" gives the instance "myapp".
    std::string instance = *options.className;
    for (char& c : instance) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    XClassHint classHint{instance.data(), const_cast<char*>(options.className->c_str())};
    XSetClassHint(display_, window, &classHint);
  }
  if (options.type != nullptr) {
    const long type = XInternAtom(display_, options.type, False);
    XChangeProperty(display_, window, XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False), XA_ATOM,
                    32, PropModeReplace, reinterpret_cast<const unsigned char*>(&type), 1);
  }
  // Writing the state directly works only before mapping; afterwards a client has to ask the
  // window manager by message.
  if (options.above) {
    const long above = XInternAtom(display_, "_NET_WM_STATE_ABOVE", False);
    XChangeProperty(display_, window, XInternAtom(display_, "_NET_WM_STATE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&above), 1);
  }
  XMapWindow(display_, window);
  XSync(display_, False);
  // The sync proves only that the server has the map request, which a window manager intercepts;
  // listing and viewability can then come in either order, so both are awaited.
  if (!PollUntil([&] { return listed(window) && Viewable(display_, window); })) return None;
  return window;
}

bool TestWindows::rootArea(Window window, int& x, int& y, int& width, int& height) {
  Window root;
  Window child;
  int localX;
  int localY;
  unsigned int w;
  unsigned int h;
  unsigned int border;
  unsigned int depth;
  if (!XGetGeometry(display_, window, &root, &localX, &localY, &w, &h, &border, &depth)) {
    return false;
  }
  // The position from XGetGeometry is relative to the parent, usually the window manager's frame,
  // so the window's own origin is translated to the root instead.
  if (!XTranslateCoordinates(display_, window, root, 0, 0, &x, &y, &child)) return false;
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

bool TestWindows::resizeAndWait(Window window, int width, int height) {
  XResizeWindow(display_, window, width, height);
  XSync(display_, False);
  // The window manager may delay or alter the request, so only the exact size counts; one that it
  // adjusts ends in false.
  return PollUntil([&] {
    int x;
    int y;
    int w = 0;
    int h = 0;
    return rootArea(window, x, y, w, h) && w == width && h == height;
  });
}

bool TestWindows::iconifyAndWait(Window window) {
  XIconifyWindow(display_, window, DefaultScreen(display_));
  XSync(display_, False);
  return PollUntil([&] { return !Viewable(display_, window); });
}

bool TestWindows::shadeAndWait(Window window) {
  return orvelle::testing::ShadeAndWait(display_, window);
}

bool TestWindows::movePointer(int x, int y) {
  const Window root = DefaultRootWindow(display_);
  // The last argument is a delay in milliseconds, and CurrentTime is 0, so the motion happens at
  // once.
  XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
  XSync(display_, False);
  // The server keeps the pointer on the screen, so a position outside it is never reported and the
  // result is false.
  return PollUntil([&] {
    Window rootReturn;
    Window child;
    int rootX = -1;
    int rootY = -1;
    int localX;
    int localY;
    unsigned int mask;
    XQueryPointer(display_, root, &rootReturn, &child, &rootX, &rootY, &localX, &localY, &mask);
    return rootX == x && rootY == y;
  });
}

}  // namespace orvelle::window_helper::x11::testing
