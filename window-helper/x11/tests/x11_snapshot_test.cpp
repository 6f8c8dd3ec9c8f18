// The snapshot against the server's own view: monitors as XRandR lists them, windows as the test
// made them and as the window manager stacks them.

#include "x11_fixture.h"
#include "x_properties.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/extensions/Xrandr.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>

namespace orvelle::window_helper::x11::testing {
namespace {

using SnapshotTest = X11DesktopTest;

constexpr Window kNoWindow = 0;

// The stacking list read independently, front to back.
std::vector<unsigned long> StackingFrontToBack(Display* display) {
  std::vector<unsigned long> windows = orvelle::testing::ReadListProperty(
      display, DefaultRootWindow(display), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  std::reverse(windows.begin(), windows.end());
  return windows;
}

const WindowInfo* find(const Content& content, Window window) {
  for (const WindowInfo& info : content.windows) {
    if (info.id == window) return &info;
  }
  return nullptr;
}

// What the window manager shows for a window (openbox names untitled windows itself).
std::optional<std::string> VisibleName(Display* display, Window window) {
  Atom type;
  int format;
  unsigned long count = 0;
  unsigned long after;
  unsigned char* data = nullptr;
  std::optional<std::string> name;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_VISIBLE_NAME", False), 0,
                         4096, False, XInternAtom(display, "UTF8_STRING", False), &type, &format,
                         &count, &after, &data) == Success &&
      data != nullptr) {
    name = std::string(reinterpret_cast<const char*>(data), count);
    XFree(data);
  }
  return name;
}

std::string OwnProcessName() {
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

TEST_F(SnapshotTest, DisplaysAreTheActiveMonitorsNamedByTheirAtoms) {
  // Two virtual monitors beside the server's own: they outlive xrandr.
  const std::pair<const char*, const char*> kMonitors[] = {{"left", "960/254x1080/286+0+0"},
                                                           {"right", "960/254x1080/286+960+0"}};
  for (const auto& [name, geometry] : kMonitors) {
    const auto added = orvelle::testing::RunProcess(
        {"xrandr", "--display", display(), "--setmonitor", name, geometry, "none"});
    ASSERT_EQ(added.status, 0) << added.err;
  }
  int count = 0;
  XRRMonitorInfo* monitors =
      XRRGetMonitors(windows_->display(), DefaultRootWindow(windows_->display()), True, &count);
  ASSERT_NE(monitors, nullptr);
  const Content content = snapshot();
  ASSERT_EQ(content.displays.size(), static_cast<std::size_t>(count));
  ASSERT_GE(count, 3);
  for (int i = 0; i < count; ++i) {
    char* name = XGetAtomName(windows_->display(), monitors[i].name);
    SCOPED_TRACE(name);
    XFree(name);
    EXPECT_EQ(content.displays[i].id, monitors[i].name);
    EXPECT_EQ(content.displays[i].frame.x, monitors[i].x);
    EXPECT_EQ(content.displays[i].frame.y, monitors[i].y);
    EXPECT_EQ(content.displays[i].frame.width, monitors[i].width);
    EXPECT_EQ(content.displays[i].frame.height, monitors[i].height);
  }
  XRRFreeMonitors(monitors);
  for (const auto& [name, geometry] : kMonitors) {
    orvelle::testing::RunProcess({"xrandr", "--display", display(), "--delmonitor", name});
  }
}

TEST_F(SnapshotTest, WindowsCarryOwnerTitleLayerAndClientFrame) {
  struct Row {
    const char* name;
    TestWindowOptions options;
    bool listed;
    int layer;
    std::optional<std::string> title;
    std::optional<std::int32_t> pid;  // nullopt: no owner expected
    std::optional<std::string> applicationName;
  };
  const std::int32_t self = getpid();
  auto options = [](int x, int y, int w, int h) {
    TestWindowOptions o;
    o.x = x;
    o.y = y;
    o.width = w;
    o.height = h;
    return o;
  };
  std::vector<Row> rows;
  {
    Row r{"EWMH title, pid and class",
          options(40, 60, 300, 200),
          true,
          0,
          "Alpha – ünï",
          4242,
          "AlphaApp"};
    r.options.title = "Alpha – ünï";
    r.options.pid = 4242;
    r.options.className = "AlphaApp";
    rows.push_back(r);
  }
  {
    // No _NET_WM_NAME: WM_NAME in Latin-1 comes back as UTF-8. No _NET_WM_PID: the X-Resource
    // extension names this process, which made the window.
    Row r{"legacy title, process from X-Resource",
          options(400, 60, 250, 150),
          true,
          0,
          "Bêta",
          self,
          "BetaApp"};
    r.options.title = "Bêta";
    r.options.netName = false;
    r.options.className = "BetaApp";
    rows.push_back(r);
  }
  {
    // No class: the process's own name. No title of its own: none, whatever the window manager
    // calls the window.
    Row r{"no title, no class", options(700, 60, 200, 100), true, 0, std::nullopt, self,
          OwnProcessName()};
    r.options.pid = self;
    rows.push_back(r);
  }
  {
    // Reported faithfully; the listing leaves out windows of 20 points or less.
    Row r{"tiny", options(950, 60, 20, 20), true, 0, "Tiny", 4243, "Tiny"};
    r.options.title = "Tiny";
    r.options.pid = 4243;
    r.options.className = "Tiny";
    rows.push_back(r);
  }
  {
    Row r{"dialog", options(40, 400, 200, 120), true, 0, "Question", 4244, "Asker"};
    r.options.title = "Question";
    r.options.pid = 4244;
    r.options.className = "Asker";
    r.options.type = "_NET_WM_WINDOW_TYPE_DIALOG";
    rows.push_back(r);
  }
  {
    Row r{"dock", options(0, 1040, 800, 40), true, 20, "Panel", 4245, "Panel"};
    r.options.title = "Panel";
    r.options.pid = 4245;
    r.options.className = "Panel";
    r.options.type = "_NET_WM_WINDOW_TYPE_DOCK";
    rows.push_back(r);
  }
  {
    // Kept on top by its user, an application window is still an application window.
    Row r{"kept above", options(300, 400, 200, 120), true, 0, "Sticky", 4246, "Sticky"};
    r.options.title = "Sticky";
    r.options.pid = 4246;
    r.options.className = "Sticky";
    r.options.above = true;
    rows.push_back(r);
  }
  {
    Row r{"utility panel", options(600, 400, 200, 120), true, 19, "Tools", 4247, "Tools"};
    r.options.title = "Tools";
    r.options.pid = 4247;
    r.options.className = "Tools";
    r.options.type = "_NET_WM_WINDOW_TYPE_UTILITY";
    rows.push_back(r);
  }
  {
    Row r{"desktop window", options(0, 0, 1920, 1080), false, 0, "Desktop", 4248, "Desk"};
    r.options.title = "Desktop";
    r.options.pid = 4248;
    r.options.className = "Desk";
    r.options.type = "_NET_WM_WINDOW_TYPE_DESKTOP";
    rows.push_back(r);
  }
  std::vector<Window> made;
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    made.push_back(windows_->create(row.options));
    ASSERT_NE(made.back(), kNoWindow);
    // The window manager's own label for an untitled window is not the window's title.
    if (!row.options.title) {
      EXPECT_TRUE(VisibleName(windows_->display(), made.back()));
    }
  }
  TestWindowOptions minimised = options(1200, 400, 200, 120);
  minimised.title = "Minimised";
  minimised.pid = 4249;
  const Window hidden = windows_->create(minimised);
  ASSERT_NE(hidden, kNoWindow);
  ASSERT_TRUE(windows_->iconifyAndWait(hidden));

  const Content content = snapshot();
  EXPECT_EQ(find(content, hidden), nullptr) << "a minimised window is not on screen";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    const WindowInfo* info = find(content, made[i]);
    if (!row.listed) {
      EXPECT_EQ(info, nullptr);
      continue;
    }
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->layer, row.layer);
    EXPECT_EQ(info->title, row.title);
    ASSERT_EQ(info->owner.has_value(), row.pid.has_value());
    if (row.pid) {
      EXPECT_EQ(info->owner->pid, *row.pid);
      EXPECT_EQ(info->owner->name, row.applicationName);
    }
    int x;
    int y;
    int width;
    int height;
    ASSERT_TRUE(windows_->rootArea(made[i], x, y, width, height));
    EXPECT_EQ(info->frame.x, x);
    EXPECT_EQ(info->frame.y, y);
    EXPECT_EQ(info->frame.width, row.options.width);
    EXPECT_EQ(info->frame.height, row.options.height);
  }

  // Front to back exactly as the window manager stacks them, less the windows not on screen.
  std::vector<unsigned long> expected;
  for (const unsigned long window : StackingFrontToBack(windows_->display())) {
    if (window != hidden && window != made.back()) expected.push_back(window);
  }
  std::vector<unsigned long> actual;
  for (const WindowInfo& info : content.windows) actual.push_back(info.id);
  EXPECT_EQ(actual, expected);

  // The covering check's list is the same windows in the same order, each window's own area
  // inside bounds that hold the window manager's frame too: openbox draws a title bar on the
  // decorated ones.
  const std::vector<ListedWindow> listed = desktop_->onScreenWindows();
  ASSERT_EQ(listed.size(), content.windows.size());
  std::size_t titled = 0;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(listed[i].id, content.windows[i].id);
    EXPECT_EQ(listed[i].layer, content.windows[i].layer);
    ASSERT_TRUE(listed[i].bounds.has_value());
    ASSERT_TRUE(listed[i].content.has_value());
    const Rect& own = *listed[i].content;
    const Rect& bounds = *listed[i].bounds;
    EXPECT_EQ(own.x, content.windows[i].frame.x);
    EXPECT_EQ(own.width, content.windows[i].frame.width);
    EXPECT_LE(bounds.x, own.x);
    EXPECT_LE(bounds.y, own.y);
    titled += bounds.y < own.y;
    EXPECT_GE(bounds.x + bounds.width, own.x + own.width);
    EXPECT_GE(bounds.y + bounds.height, own.y + own.height);
  }
  EXPECT_GT(titled, 0u) << "no window with a title bar above it";
}

// The window manager's frame of a client: its ancestor that is a child of the root.
Window FrameOf(Display* display, Window window) {
  for (;;) {
    Window root;
    Window parent;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return None;
    if (children != nullptr) XFree(children);
    if (parent == root || parent == None) return window;
    window = parent;
  }
}

// A shaded window shows nothing of itself: it is not on screen for watching or input, as a
// minimised one, but its title bar still covers what lies below it.
TEST_F(SnapshotTest, AShadedWindowIsNotOnScreenButItsTitleBarCovers) {
  TestWindowOptions options;
  options.x = 300;
  options.y = 200;
  options.title = "Shaded";
  const Window window = windows_->create(options);
  ASSERT_NE(window, kNoWindow);
  ASSERT_NE(find(snapshot(), window), nullptr);
  ASSERT_TRUE(windows_->shadeAndWait(window));

  EXPECT_EQ(find(snapshot(), window), nullptr);
  const Window frame = FrameOf(windows_->display(), window);
  Window root;
  int frameX, frameY;
  unsigned int frameWidth = 0, frameHeight = 0, border, depth;
  ASSERT_TRUE(XGetGeometry(windows_->display(), frame, &root, &frameX, &frameY, &frameWidth,
                           &frameHeight, &border, &depth));
  const std::vector<ListedWindow> listed = desktop_->onScreenWindows();
  const auto shaded = std::find_if(listed.begin(), listed.end(),
                                   [&](const ListedWindow& w) { return w.id == window; });
  ASSERT_NE(shaded, listed.end()) << "a shaded window's title bar still covers";
  ASSERT_TRUE(shaded->bounds.has_value());
  // The window manager's frame is the title bar alone now, and the bounds are that frame.
  EXPECT_LT(frameHeight, 100u);
  EXPECT_EQ(shaded->bounds->x, frameX);
  EXPECT_EQ(shaded->bounds->y, frameY);
  EXPECT_EQ(shaded->bounds->width, frameWidth + 2 * border);
  EXPECT_EQ(shaded->bounds->height, frameHeight + 2 * border);
}

// Windows vanish between the stacking list and the reads of their properties. Without a window
// manager the test writes the list itself, naming one window that does not exist.
TEST(StaleStackingListTest, WindowsThatVanishedAreLeftOut) {
  orvelle::testing::XServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  Display* display = XOpenDisplay(server.display().c_str());
  ASSERT_NE(display, nullptr);
  const Window root = DefaultRootWindow(display);
  const Window real = XCreateSimpleWindow(display, root, 10, 20, 300, 200, 0, 0, 0xffffff);
  XMapWindow(display, real);
  const Window gone = XCreateSimpleWindow(display, root, 0, 0, 50, 50, 0, 0, 0);
  XDestroyWindow(display, gone);
  const unsigned long stacking[] = {gone, real};  // bottom to top
  XChangeProperty(display, root, XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False),
                  XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(stacking),
                  2);
  XSync(display, False);

  std::unique_ptr<Desktop> desktop = MakeX11Desktop(server.display());
  std::optional<ContentDelivery> delivered;
  desktop->requestContent([&](ContentDelivery delivery) { delivered = std::move(delivery); });
  ASSERT_TRUE(delivered && delivered->content);
  ASSERT_EQ(delivered->content->windows.size(), 1u);
  const WindowInfo& window = delivered->content->windows[0];
  EXPECT_EQ(window.id, real);
  EXPECT_EQ(window.frame.x, 10);
  EXPECT_EQ(window.frame.width, 300);
  // Neither _NET_WM_PID nor a name, but X-Resource knows the process that made it.
  ASSERT_TRUE(window.owner.has_value());
  EXPECT_EQ(window.owner->pid, getpid());
  EXPECT_EQ(window.title, std::nullopt);
  ASSERT_EQ(desktop->onScreenWindows().size(), 1u);
  XCloseDisplay(display);
}

// The helper asks about the windows it last saw together with the list; a list that changed
// between snapshots (windows added, gone, restacked) is still read as it is now, each window with
// its own replies.
TEST(StaleStackingListTest, EachSnapshotReadsTheListAsItIsThen) {
  orvelle::testing::XServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  Display* display = XOpenDisplay(server.display().c_str());
  ASSERT_NE(display, nullptr);
  const Window root = DefaultRootWindow(display);
  const auto makeWindow = [&](int x) {
    const Window window = XCreateSimpleWindow(display, root, x, 20, 100, 100, 0, 0, 0xffffff);
    XMapWindow(display, window);
    return window;
  };
  const Window a = makeWindow(10);
  const Window b = makeWindow(200);
  const Window c = makeWindow(400);
  // An id in the range of a client slot that nobody holds (the server's last): no window, and
  // X-Resource knows no process for it, unlike the windows above.
  const Window unowned = 0x1fe00001;
  const std::map<Window, double> left = {{a, 10}, {b, 200}, {c, 400}};

  struct Step {
    const char* name;
    std::vector<unsigned long> stacking;  // bottom to top
    std::vector<Window> shown;            // front to back
  };
  const Step steps[] = {
      {"first", {unowned, a}, {a}},
      {"one added in front", {a, b}, {b, a}},
      {"the same again", {a, b}, {b, a}},
      {"restacked", {b, a}, {a, b}},
      {"one gone, one added", {c, b}, {b, c}},
      {"one back, the others gone", {a}, {a}},
      {"none", {}, {}},
      {"after none", {b, c, a}, {a, c, b}},
  };
  std::unique_ptr<Desktop> desktop = MakeX11Desktop(server.display());
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    XChangeProperty(display, root, XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False),
                    XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(step.stacking.data()),
                    int(step.stacking.size()));
    XSync(display, False);
    std::optional<ContentDelivery> delivered;
    desktop->requestContent([&](ContentDelivery delivery) { delivered = std::move(delivery); });
    ASSERT_TRUE(delivered && delivered->content);
    std::vector<Window> shown;
    for (const WindowInfo& window : delivered->content->windows) {
      shown.push_back(window.id);
      EXPECT_EQ(window.frame.x, left.at(window.id));
      // Only X-Resource knows the owner: its answer must be the one for this window.
      ASSERT_TRUE(window.owner.has_value());
      EXPECT_EQ(window.owner->pid, getpid());
    }
    EXPECT_EQ(shown, step.shown);
    std::vector<Window> listed;
    for (const ListedWindow& window : desktop->onScreenWindows()) listed.push_back(window.id);
    EXPECT_EQ(listed, step.shown);
  }
  XCloseDisplay(display);
}

// The snapshot keeps what it read of each window's properties while the server reports no change
// to them: every change between two snapshots must reach the second, also on the window that a
// capture watches, and a window made anew under the same id must not inherit the old one's.
TEST(StaleStackingListTest, EachSnapshotShowsThePropertiesAsTheyAreThen) {
  orvelle::testing::XServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  Display* display = XOpenDisplay(server.display().c_str());
  ASSERT_NE(display, nullptr);
  const Window root = DefaultRootWindow(display);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom netPid = XInternAtom(display, "_NET_WM_PID", False);
  // Made with a chosen id, so that the window can be made again under it.
  const Window id = XAllocID(display);
  const auto makeWindow = [&] {
    // A raw create: Xlib's XCreateWindow would take a new id.
    xcb_create_window(XGetXCBConnection(display), XCB_COPY_FROM_PARENT, id, root, 10, 20, 100, 100,
                      0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    XMapWindow(display, id);
    const unsigned long stacking[] = {id};
    XChangeProperty(display, root, XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False),
                    XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(stacking), 1);
  };
  const auto setTitle = [&](const std::string& title) {
    XChangeProperty(display, id, netName, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
  };
  const auto setPid = [&](long pid) {
    XChangeProperty(display, id, netPid, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
  };
  makeWindow();
  setTitle("one");
  setPid(4242);

  std::unique_ptr<Desktop> desktop = MakeX11Desktop(server.display());
  const CaptureSource watched{CaptureSource::Kind::kWindow, std::uint32_t(id), {10, 20, 100, 100}};
  const CaptureSource display0{CaptureSource::Kind::kDisplay, 0, {0, 0, 64, 64}};
  struct Step {
    const char* name;
    std::function<void()> change;
    std::string title;
    std::int32_t pid;
    double width = 100;
  };
  const Step steps[] = {
      {"first", [] {}, "one", 4242},
      {"nothing changed", [] {}, "one", 4242},
      {"title changed", [&] { setTitle("two"); }, "two", 4242},
      {"process id removed: X-Resource answers", [&] { XDeleteProperty(display, id, netPid); },
       "two", getpid()},
      {"watched by a capture, then retitled",
       [&] {
         desktop->look(watched, false);
         setTitle("three");
         XResizeWindow(display, id, 120, 100);
       },
       "three", getpid(), 120},
      {"resized", [&] { XResizeWindow(display, id, 150, 100); }, "three", getpid(), 150},
      {"no longer watched, then retitled",
       [&] {
         desktop->look(display0, true);
         setTitle("four");
       },
       "four", getpid(), 150},
      {"made anew under the same id",
       [&] {
         XDestroyWindow(display, id);
         makeWindow();
         setTitle("five");
         setPid(77);
       },
       "five", 77},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    XSync(display, False);
    std::optional<ContentDelivery> delivered;
    desktop->requestContent([&](ContentDelivery delivery) { delivered = std::move(delivery); });
    ASSERT_TRUE(delivered && delivered->content);
    ASSERT_EQ(delivered->content->windows.size(), 1u);
    const WindowInfo& window = delivered->content->windows[0];
    EXPECT_EQ(window.title, step.title);
    ASSERT_TRUE(window.owner.has_value());
    EXPECT_EQ(window.owner->pid, step.pid);
    EXPECT_EQ(window.frame.width, step.width);
  }
  XCloseDisplay(display);
}

// A window without a frame is its own drawable: when the snapshot takes the notice of its move
// first, the look must still report the change.
TEST(StaleStackingListTest, TheLookSeesAChangeTheSnapshotTookNoticeOf) {
  orvelle::testing::XServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  Display* display = XOpenDisplay(server.display().c_str());
  ASSERT_NE(display, nullptr);
  const Window root = DefaultRootWindow(display);
  const Window window = XCreateSimpleWindow(display, root, 10, 20, 200, 200, 0, 0, 0x808080);
  XMapWindow(display, window);
  XChangeProperty(display, root, XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False),
                  XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&window),
                  1);
  XSync(display, False);
  std::unique_ptr<Desktop> desktop = MakeX11Desktop(server.display());
  const auto snapshot = [&] { desktop->requestContent([](ContentDelivery) {}); };
  const CaptureSource watched{
      CaptureSource::Kind::kWindow, std::uint32_t(window), {10, 20, 200, 200}};
  snapshot();
  const std::optional<SourceLook> before = desktop->look(watched, false);
  ASSERT_TRUE(before.has_value());
  ASSERT_EQ(desktop->look(watched, false), before);
  XMoveWindow(display, window, 40, 50);
  XSync(display, False);
  snapshot();
  EXPECT_NE(desktop->look(watched, false), before);
  XCloseDisplay(display);
}

// No display is no refused permission: the permissions answer yes, and the snapshot says what is
// wrong.
TEST(X11DesktopWithoutServerTest, GrantsThePermissionsAndFailsCleanly) {
  std::unique_ptr<Desktop> desktop = MakeX11Desktop(orvelle::testing::UnusedDisplay());
  EXPECT_TRUE(desktop->screenRecordingAllowed());
  EXPECT_TRUE(desktop->accessibilityTrusted());
  std::optional<ContentDelivery> delivered;
  desktop->requestContent([&](ContentDelivery delivery) { delivered = std::move(delivery); });
  ASSERT_TRUE(delivered.has_value());
  EXPECT_FALSE(delivered->content.has_value());
  EXPECT_EQ(delivered->error, "No X display is available.");
  EXPECT_TRUE(desktop->onScreenWindows().empty());
}

}  // namespace
}  // namespace orvelle::window_helper::x11::testing
