#pragma once
// Windows that a test makes on its own connection to a private X server: solid colour (the server
// paints the background, so no event loop is needed), known title, class, process id, type and
// state. The server must have a window manager.

#include <X11/Xlib.h>

#include <optional>
#include <string>

namespace orvelle::window_helper::x11::testing {

struct TestWindowOptions {
  int x = 100;
  int y = 100;
  int width = 300;
  int height = 200;
  unsigned long colour = 0x3060c0;       // 0xRRGGBB
  std::optional<std::string> title;      // UTF-8 in _NET_WM_NAME, and in WM_NAME as Latin-1
  bool netName = true;                   // false: WM_NAME only
  std::optional<long> pid;               // _NET_WM_PID
  std::optional<std::string> className;  // WM_CLASS class (the instance is its lower case)
  const char* type = nullptr;            // e.g. "_NET_WM_WINDOW_TYPE_DOCK"
  bool above = false;                    // _NET_WM_STATE_ABOVE
};

class TestWindows {
 public:
  explicit TestWindows(const std::string& display);
  ~TestWindows();
  TestWindows(const TestWindows&) = delete;
  TestWindows& operator=(const TestWindows&) = delete;

  bool ok() const { return display_ != nullptr; }
  Display* display() const { return display_; }

  // Creates and maps the window and waits until the window manager lists it and it is viewable;
  // None when that does not happen within a few seconds.
  Window create(const TestWindowOptions& options);
  // The client window's own area in root coordinates, from this connection's view.
  bool rootArea(Window window, int& x, int& y, int& width, int& height);
  // Waits until the window has the size (after a resize request).
  bool resizeAndWait(Window window, int width, int height);
  // Minimises through the window manager and waits until the window is no longer viewable.
  bool iconifyAndWait(Window window);
  // Shades (rolls up to its title bar) through the window manager and waits until the window
  // manager reports it shaded.
  bool shadeAndWait(Window window);
  // Moves the pointer to a root position as input would (XTEST) and waits until the server reports
  // it there.
  bool movePointer(int x, int y);

 private:
  bool listed(Window window);

  Display* display_ = nullptr;
};

}  // namespace orvelle::window_helper::x11::testing
