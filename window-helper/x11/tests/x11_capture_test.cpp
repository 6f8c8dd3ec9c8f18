// Captures against pixels the test drew: solid windows whose colours the server paints. Every
// test runs on a server that shares memory with the helper, on one without MIT-SHM, and on one
// reached over TCP, where no file descriptor can pass; the last two give plain image reads.

#include "x11_fixture.h"

#include <algorithm>

namespace orvelle::window_helper::x11::testing {
namespace {

// These types are compile-time settings for a test server: kAvailable both configures MIT-SHM and
// states what SetUp must find, and kName labels the tests.
struct SharedMemory {
  static constexpr bool kAvailable = true;
  static constexpr bool kTcp = false;
  static constexpr const char* kName = "SharedMemory";
};
struct NoSharedMemory {
  static constexpr bool kAvailable = false;
  static constexpr bool kTcp = false;
  static constexpr const char* kName = "PlainReads";
};
// The server has MIT-SHM, but no file descriptor passes over TCP, and a server reached so may be
// another machine.
struct OverTcp {
  // True although the images cannot be shared: the extension is still listed by the server, and
  // that is what SetUp checks.
  static constexpr bool kAvailable = true;
  static constexpr bool kTcp = true;
  static constexpr const char* kName = "OverTcp";
};

// The body of each test is compiled once per server type. As the base class depends on a template
// parameter, tests reach inherited members through this->.
template <typename Server>
class CaptureTest : public X11DesktopTest {
 public:
  // Runs once per server type, before its first test, so the tests of one type share a server.
  static void SetUpTestSuite() {
    orvelle::testing::XServerOptions options;
    options.windowManager = true;
    options.sharedMemory = Server::kAvailable;
    options.tcp = Server::kTcp;
    StartServer(options);
  }

 protected:
  void SetUp() override {
    X11DesktopTest::SetUp();
    // The witness: the server really offers MIT-SHM or really lacks it.
    const auto extensions = orvelle::testing::RunProcess({"xdpyinfo", "-display", display()});
    ASSERT_EQ(extensions.status, 0);
    // A fatal failure in SetUp keeps the test body from running, so no test can pass on the wrong
    // kind of server.
    ASSERT_EQ(extensions.out.find("MIT-SHM") != std::string::npos, Server::kAvailable);
  }
};

class ServerNames {
 public:
  // GoogleTest puts this name in place of the type's index, giving suites such as
  // CaptureTest/PlainReads.
  template <typename Server>
  static std::string GetName(int) {
    return Server::kName;
  }
};

using Servers = ::testing::Types<SharedMemory, NoSharedMemory, OverTcp>;
TYPED_TEST_SUITE(CaptureTest, Servers, ServerNames);

// A typed constant, so that assertions compare two Window values rather than a Window with the
// signed macro None.
constexpr Window kNoWindow = 0;

constexpr std::uint32_t kRed = 0xd02020;
constexpr std::uint32_t kBlue = 0x2040d0;
constexpr std::uint32_t kGreen = 0x20a040;

// Width and height are those of the client area; any decoration the window manager adds comes on
// top.
TestWindowOptions Solid(int x, int y, int width, int height, std::uint32_t colour) {
  TestWindowOptions options;
  options.x = x;
  options.y = y;
  options.width = width;
  options.height = height;
  options.colour = colour;
  options.title = "Solid";
  return options;
}

// Tests take the frame from the snapshot instead of the requested position, since the window
// manager may shift the client area to fit its decoration.
Rect FrameOf(const Content& content, Window window) {
  for (const WindowInfo& info : content.windows) {
    if (info.id == window) return info.frame;
  }
  // ASSERT macros need a void function, so this records a failure that does not stop the test and
  // returns an empty Rect.
  ADD_FAILURE() << "window not in the snapshot";
  return {};
}

// The comparison is exact, with no tolerance. An empty picture also gives 0, so a zero means
// something only once the error or the size has been checked.
int CountNot(const Picture& picture, std::uint32_t colour) {
  return static_cast<int>(std::count_if(picture.rgb.begin(), picture.rgb.end(),
                                        [&](std::uint32_t p) { return p != colour; }));
}

TYPED_TEST(CaptureTest, CoveredWindowIsCapturedAsItLooksOnItsOwn) {
  // As requested, the windows overlap from x 200 to 399 and y 150 to 299, so a capture that merely
  // copied the screen would hold 200 * 150 = 30000 pixels that are not red.
  const Window below = this->windows_->create(Solid(100, 100, 300, 200, kRed));
  const Window above = this->windows_->create(Solid(200, 150, 300, 200, kBlue));
  ASSERT_NE(below, kNoWindow);
  ASSERT_NE(above, kNoWindow);
  const Content content = this->snapshot();
  const Rect frame = FrameOf(content, below);

  const Picture window = this->capture(CaptureSource::Kind::kWindow, below, frame, 300, 200, false);
  ASSERT_EQ(window.error, std::nullopt);
  ASSERT_EQ(window.width, 300);
  ASSERT_EQ(window.height, 200);
  EXPECT_EQ(CountNot(window, kRed), 0);

  // On screen the blue window really covers it.
  const DisplayInfo& screen = content.displays.at(0);
  const Picture desktop = this->capture(CaptureSource::Kind::kDisplay, screen.id, screen.frame,
                                        int(screen.frame.width), int(screen.frame.height), false);
  ASSERT_EQ(desktop.error, std::nullopt);
  // The first point lies left of and above the blue window; the second, 290 and 190 into the red
  // one, is under it. This shows that the windows did overlap during the window capture.
  EXPECT_EQ(desktop.at(int(frame.x) + 10, int(frame.y) + 10), kRed);
  EXPECT_EQ(desktop.at(int(frame.x) + 290, int(frame.y) + 190), kBlue);
}

TYPED_TEST(CaptureTest, DisplayCaptureShowsThePointerWindowCaptureDoesNot) {
  const Window flat = this->windows_->create(Solid(300, 300, 400, 300, kGreen));
  ASSERT_NE(flat, kNoWindow);
  const Content content = this->snapshot();
  const Rect frame = FrameOf(content, flat);
  // The middle of the 400x300 window, which leaves at least 150 pixels of plain green on every
  // side.
  const int pointerX = int(frame.x) + 200;
  const int pointerY = int(frame.y) + 150;
  ASSERT_TRUE(this->windows_->movePointer(pointerX, pointerY));

  const DisplayInfo& screen = content.displays.at(0);
  const Picture desktop = this->capture(CaptureSource::Kind::kDisplay, screen.id, screen.frame,
                                        int(screen.frame.width), int(screen.frame.height), true);
  ASSERT_EQ(desktop.error, std::nullopt);
  int cursorPixels = 0;
  // The 64x64 square stays inside the green window, so any other colour in it comes from the
  // pointer. The shape depends on the cursor theme, hence a low threshold instead of an exact
  // count.
  for (int y = pointerY - 32; y < pointerY + 32; ++y) {
    for (int x = pointerX - 32; x < pointerX + 32; ++x) cursorPixels += desktop.at(x, y) != kGreen;
  }
  EXPECT_GT(cursorPixels, 10) << "no pointer drawn near " << pointerX << "," << pointerY;

  const Picture withoutCursor =
      this->capture(CaptureSource::Kind::kDisplay, screen.id, screen.frame, int(screen.frame.width),
                    int(screen.frame.height), false);
  EXPECT_EQ(withoutCursor.at(pointerX, pointerY), kGreen);

  // The pointer is asked for here and is still over the window, so the clean green result shows
  // that a window capture leaves it out even then.
  const Picture window = this->capture(CaptureSource::Kind::kWindow, flat, frame, 400, 300, true);
  ASSERT_EQ(window.error, std::nullopt);
  EXPECT_EQ(CountNot(window, kGreen), 0);
}

TYPED_TEST(CaptureTest, ScalesToTheConfiguredSize) {
  const Window window = this->windows_->create(Solid(0, 0, 640, 480, kRed));
  ASSERT_NE(window, kNoWindow);
  const Content content = this->snapshot();
  const Rect frame = FrameOf(content, window);
  const Picture half = this->capture(CaptureSource::Kind::kWindow, window, frame, 320, 240, false);
  ASSERT_EQ(half.error, std::nullopt);
  EXPECT_EQ(half.width, 320);
  EXPECT_EQ(half.height, 240);
  // Scaling a solid colour mixes only equal pixels, so even the edges must stay exactly red; a
  // blend with anything outside the window would show.
  EXPECT_EQ(CountNot(half, kRed), 0);

  const DisplayInfo& screen = content.displays.at(0);
  const int width = int(screen.frame.width) / 2;
  const int height = int(screen.frame.height) / 2;
  const Picture desktop =
      this->capture(CaptureSource::Kind::kDisplay, screen.id, screen.frame, width, height, false);
  ASSERT_EQ(desktop.error, std::nullopt);
  EXPECT_EQ(desktop.width, width);
  EXPECT_EQ(desktop.height, height);
  // The window's centre in screen coordinates, halved like the picture: a frame at 0,0 of 640x480
  // gives 160,120. The centre is far from the edges, where scaling may mix in neighbouring
  // colours.
  EXPECT_EQ(desktop.at(int(frame.x + frame.width / 2) / 2, int(frame.y + frame.height / 2) / 2),
            kRed);
}

TYPED_TEST(CaptureTest, ResizedWindowIsCapturedAtItsNewSize) {
  const Window window = this->windows_->create(Solid(100, 100, 300, 200, kBlue));
  ASSERT_NE(window, kNoWindow);
  Rect frame = FrameOf(this->snapshot(), window);
  // This capture comes first on purpose: anything kept for the window at 300x200 must not serve
  // the capture after the resize.
  ASSERT_EQ(this->capture(CaptureSource::Kind::kWindow, window, frame, 300, 200, false).error,
            std::nullopt);
  ASSERT_TRUE(this->windows_->resizeAndWait(window, 500, 260));
  // The old frame still has the old size, so a new snapshot is needed before capturing again.
  frame = FrameOf(this->snapshot(), window);
  EXPECT_EQ(frame.width, 500);
  const Picture resized =
      this->capture(CaptureSource::Kind::kWindow, window, frame, 500, 260, false);
  ASSERT_EQ(resized.error, std::nullopt);
  EXPECT_EQ(resized.width, 500);
  EXPECT_EQ(resized.height, 260);
  // The window grew, so a picture still based on the old 300x200 contents would have to fill the
  // added area with something, and any pixel that is not blue is counted.
  EXPECT_EQ(CountNot(resized, kBlue), 0);
}

TYPED_TEST(CaptureTest, VanishedOrMinimisedWindowGivesAnErrorNotAPicture) {
  const Window gone = this->windows_->create(Solid(100, 100, 200, 100, kRed));
  const Window minimised = this->windows_->create(Solid(400, 100, 200, 100, kBlue));
  ASSERT_NE(gone, kNoWindow);
  ASSERT_NE(minimised, kNoWindow);
  const Content content = this->snapshot();
  // Both frames are read while the windows are still on screen, as a caller would hold them from
  // an earlier snapshot.
  const Rect goneFrame = FrameOf(content, gone);
  const Rect minimisedFrame = FrameOf(content, minimised);
  XDestroyWindow(this->windows_->display(), gone);
  // The test has its own connection, so the sync makes sure that the server has destroyed the
  // window before the capture asks for it.
  XSync(this->windows_->display(), False);
  ASSERT_TRUE(this->windows_->iconifyAndWait(minimised));

  const Picture first =
      this->capture(CaptureSource::Kind::kWindow, gone, goneFrame, 200, 100, false);
  EXPECT_EQ(first.error, "The X server could not find the window (BadWindow).");
  EXPECT_TRUE(first.rgb.empty());
  const Picture second =
      this->capture(CaptureSource::Kind::kWindow, minimised, minimisedFrame, 200, 100, false);
  // This window still exists, so its error must differ from that of the destroyed one.
  EXPECT_EQ(second.error, "The window is not on screen (minimised, or on another desktop).");
  EXPECT_TRUE(second.rgb.empty());

  // The connection is still good afterwards.
  const DisplayInfo& screen = content.displays.at(0);
  // A small 64x36 display capture is enough to show that the failed requests did not spoil later
  // ones.
  EXPECT_EQ(
      this->capture(CaptureSource::Kind::kDisplay, screen.id, screen.frame, 64, 36, false).error,
      std::nullopt);
}

}  // namespace
}  // namespace orvelle::window_helper::x11::testing
