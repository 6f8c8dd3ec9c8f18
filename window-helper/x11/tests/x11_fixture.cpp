/*
 * Runs one X server for a whole test suite and gives each test its own windows and desktop
 * connection on it. The server sits in a static pointer, filled before the first test and dropped
 * after the last, so the per-test setup relies on it being there. The two request helpers read
 * their result as soon as the desktop call returns, so they count on the completion having run by
 * then.
 */
#include "x11_fixture.h"

namespace orvelle::window_helper::x11::testing {

void X11DesktopTest::SetUpTestSuite() {
  orvelle::testing::XServerOptions options;
  options.windowManager = true;
  StartServer(options);
}

void X11DesktopTest::StartServer(orvelle::testing::XServerOptions options) {
  server_ = std::make_unique<orvelle::testing::XServer>(options);
  desktopHost_ = options.tcp ? "127.0.0.1" : "";
}

void X11DesktopTest::TearDownTestSuite() { server_.reset(); }

void X11DesktopTest::SetUp() {
  ASSERT_TRUE(server_->ok()) << server_->error();
  windows_ = std::make_unique<TestWindows>(display());
  ASSERT_TRUE(windows_->ok());
  desktop_ = MakeX11Desktop(desktopHost_ + display());
  ASSERT_TRUE(desktop_->screenRecordingAllowed());
}

Content X11DesktopTest::snapshot() {
  std::optional<ContentDelivery> delivered;
  desktop_->requestContent([&](ContentDelivery delivery) { delivered = std::move(delivery); });
  EXPECT_TRUE(delivered.has_value());
  if (!delivered) return {};
  EXPECT_EQ(delivered->error.value_or(""), "");
  EXPECT_TRUE(delivered->content.has_value());
  return delivered->content.value_or(Content{});
}

Picture X11DesktopTest::capture(CaptureSource::Kind kind, std::uint32_t id, Rect frame, int width,
                                int height, bool showsCursor) {
  Picture picture;
  CaptureSource source;
  source.kind = kind;
  source.id = id;
  source.frame = frame;
  CaptureConfiguration configuration;
  configuration.width = width;
  configuration.height = height;
  configuration.showsCursor = showsCursor;
  desktop_->capture(source, configuration, [&](const CaptureDelivery& delivery) {
    picture.delivered = true;
    picture.error = delivery.error;
    // A failed capture still counts as delivered, with its error and a picture of 0 by 0.
    if (delivery.image == nullptr) return;
    const ImageView& image = *delivery.image;
    picture.width = image.width;
    picture.height = image.height;
    for (int y = 0; y < image.height; ++y) {
      // Rows are found by stride, which can be larger than width * 4.
      const std::uint8_t* row = image.pixels + static_cast<std::size_t>(y) * image.stride;
      for (int x = 0; x < image.width; ++x) {
        const std::uint8_t* p = row + x * 4;
        // Bytes lie as blue, green, red: 20 20 d0 becomes 0xd02020.
        picture.rgb.push_back(std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0]);
      }
    }
  });
  EXPECT_TRUE(picture.delivered);
  return picture;
}

}  // namespace orvelle::window_helper::x11::testing
