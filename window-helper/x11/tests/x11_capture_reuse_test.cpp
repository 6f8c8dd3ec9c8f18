// The capture method on the X11 desktop, through the helper's own logic: what changes on the
// screen between two captures reaches the second one, however the first is kept for reuse.

// The logic's headers before any X11 header: Xlib's macros (Status, None) break them.
#include "base64.h"
#include "helper.h"
#include "reply.h"
#include "routing.h"
#include "target_id.h"
// clang-format off
#include "x11_fixture.h"
// clang-format on

#include <png.h>

#include <chrono>
#include <thread>

namespace orvelle::window_helper::x11::testing {
namespace {

constexpr Window kNoWindow = 0;
constexpr std::uint32_t kGrey = 0x808080;
constexpr std::uint32_t kWhite = 0xffffff;

// A capture asks nothing of the main thread.
class NoMainThread : public MainThread {
 public:
  void runAndWait(const std::function<void()>& job) override { job(); }
};

struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  std::uint32_t at(int x, int y) const {
    const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
  }
  // The pixels of an area, row by row.
  std::vector<std::uint32_t> area(int x, int y, int width, int height) const {
    std::vector<std::uint32_t> pixels;
    for (int row = y; row < y + height; ++row) {
      for (int column = x; column < x + width; ++column) pixels.push_back(at(column, row));
    }
    return pixels;
  }
  // Pixels of the square around (x, y) that are not `colour`.
  int countNot(int x, int y, int radius, std::uint32_t colour) const {
    int count = 0;
    for (int row = y - radius; row <= y + radius; ++row) {
      for (int column = x - radius; column <= x + radius; ++column)
        count += at(column, row) != colour;
    }
    return count;
  }
};

class CaptureReuseTest : public X11DesktopTest {
 protected:
  // A PNG capture (lossless, so single pixels can be compared) of the target, decoded.
  Decoded capture(const std::string& windowId) {
    const nlohmann::json request = {{"method", "capture"}, {"params", {{"windowId", windowId}}}};
    // Read from the line as the worker gets it: a reused capture is its line alone.
    const nlohmann::json reply = nlohmann::json::parse(
        FormatReply(RouteLine(*helper, request.dump() + "\n").reply).text(), nullptr, false);
    Decoded decoded;
    if (!reply.contains("result")) {
      ADD_FAILURE() << reply;
      return decoded;
    }
    EXPECT_EQ(reply["result"].value("mimeType", ""), "image/png");
    const std::optional<std::vector<std::uint8_t>> encoded =
        Base64DecodeStrict(reply["result"].value("image", ""));
    if (!encoded) return decoded;
    const std::vector<std::uint8_t>& bytes = *encoded;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
      image.format = PNG_FORMAT_RGB;
      decoded.width = static_cast<int>(image.width);
      decoded.height = static_cast<int>(image.height);
      decoded.rgb.resize(PNG_IMAGE_SIZE(image));
      png_image_finish_read(&image, nullptr, decoded.rgb.data(), 0, nullptr);
    }
    EXPECT_GT(decoded.width, 0) << "undecodable PNG";
    return decoded;
  }

  // Draws one white pixel into the window, as a client would.
  void drawPixel(Window window, int x, int y) {
    Display* display = windows_->display();
    GC gc = XCreateGC(display, window, 0, nullptr);
    XSetForeground(display, gc, kWhite);
    XDrawPoint(display, window, gc, x, y);
    XFreeGC(display, gc);
    XSync(display, False);
  }

  void SetUp() override {
    X11DesktopTest::SetUp();
    helper = std::make_unique<Helper>(*desktop_, mainThread, RealEncoders());
  }

  // A look equal to the one just before it. The window manager may still be drawing a new
  // window's decoration or moving it into place, so it polls until two looks agree; none when
  // they never do within a minute (generous, for a loaded machine).
  std::optional<SourceLook> SettledLook(const CaptureSource& source, bool withPointer) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::optional<SourceLook> previous = desktop_->look(source, withPointer);
    while (std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::optional<SourceLook> look = desktop_->look(source, withPointer);
      if (look && look == previous) return look;
      previous = look;
    }
    ADD_FAILURE() << "the looks never agreed";
    return std::nullopt;
  }

  NoMainThread mainThread;
  std::unique_ptr<Helper> helper;
};

TEST_F(CaptureReuseTest, APixelChangeAndAPointerMoveReachTheNextCapture) {
  TestWindowOptions options;
  options.x = 200;
  options.y = 200;
  options.colour = kGrey;
  options.title = "Reuse";
  const Window window = windows_->create(options);
  ASSERT_NE(window, kNoWindow);
  int left = 0, top = 0, width = 0, height = 0;
  ASSERT_TRUE(windows_->rootArea(window, left, top, width, height));
  const Content content = snapshot();
  const std::string display = "display:" + std::to_string(content.displays.at(0).id);
  std::string windowId;
  for (const WindowInfo& info : content.windows) {
    if (info.id == window) windowId = WindowTargetId(info.id, info.owner ? info.owner->pid : 0);
  }
  ASSERT_NE(windowId, "");
  ASSERT_TRUE(windows_->movePointer(left + 50, top + 50));

  const Decoded first = capture(display);
  ASSERT_EQ(first.width, static_cast<int>(content.displays[0].frame.width));
  EXPECT_GT(first.countNot(left + 50, top + 50, 20, kGrey), 10) << "no pointer drawn";
  EXPECT_EQ(first.at(left + 150, top + 100), kGrey);
  // Nothing changed in the window: the same pixels there (whether kept or taken again). The
  // window manager may still redraw its decoration after the window appeared.
  EXPECT_EQ(capture(display).area(left, top, width, height), first.area(left, top, width, height));

  drawPixel(window, 150, 100);
  const Decoded drawn = capture(display);
  EXPECT_EQ(drawn.at(left + 150, top + 100), kWhite);
  EXPECT_EQ(drawn.at(left + 151, top + 100), kGrey);

  ASSERT_TRUE(windows_->movePointer(left + 250, top + 150));
  const Decoded moved = capture(display);
  EXPECT_EQ(moved.countNot(left + 50, top + 50, 20, kGrey), 0) << "the pointer left behind";
  EXPECT_GT(moved.countNot(left + 250, top + 150, 20, kGrey), 10) << "no pointer drawn";
  EXPECT_EQ(moved.at(left + 150, top + 100), kWhite);

  // A window capture sees its own pixels change, through the frame's pixmap.
  const Decoded before = capture(windowId);
  ASSERT_EQ(before.width, width);
  EXPECT_EQ(before.at(20, 30), kGrey);
  EXPECT_EQ(capture(windowId).rgb, before.rgb);
  drawPixel(window, 20, 30);
  const Decoded after = capture(windowId);
  EXPECT_EQ(after.at(20, 30), kWhite);
  EXPECT_EQ(after.at(21, 30), kGrey);
}

// The platform's side of reuse: looks settle while nothing changes, and move on with damage, a
// pointer move and an unmapped window.
TEST_F(CaptureReuseTest, LooksSettleWhileNothingChangesAndMoveOnWithEveryChange) {
  TestWindowOptions options;
  options.x = 100;
  options.y = 100;
  options.colour = kGrey;
  options.title = "Looks";
  const Window window = windows_->create(options);
  ASSERT_NE(window, kNoWindow);
  const Content content = snapshot();
  CaptureSource screen{CaptureSource::Kind::kDisplay, content.displays.at(0).id,
                       content.displays[0].frame};
  CaptureSource alone{CaptureSource::Kind::kWindow, static_cast<std::uint32_t>(window), {}};
  ASSERT_TRUE(windows_->movePointer(20, 20));

  const std::optional<SourceLook> still = SettledLook(screen, true);
  ASSERT_TRUE(still.has_value());
  drawPixel(window, 5, 5);
  const std::optional<SourceLook> damaged = desktop_->look(screen, true);
  EXPECT_NE(damaged, still);
  ASSERT_TRUE(windows_->movePointer(30, 20));
  EXPECT_NE(desktop_->look(screen, true), damaged);

  const std::optional<SourceLook> shown = SettledLook(alone, false);
  ASSERT_TRUE(shown.has_value());
  drawPixel(window, 6, 6);
  EXPECT_NE(desktop_->look(alone, false), shown);
  ASSERT_TRUE(windows_->iconifyAndWait(window));
  EXPECT_EQ(desktop_->look(alone, false), std::nullopt);
}

}  // namespace
}  // namespace orvelle::window_helper::x11::testing
