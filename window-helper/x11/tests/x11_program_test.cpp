// VelmarWindowHelper as the worker runs it: requests on its standard input, replies on its
// standard output, on a private X server with windows the test made.

#include "x11_fixture.h"

#include <X11/Xutil.h>
#include <png.h>
#include <turbojpeg.h>

#include <random>

#include "base64.h"
#include "json_io.h"

namespace orvelle::window_helper::x11::testing {
namespace {

using ProgramTest = X11DesktopTest;

constexpr Window kNoWindow = 0;
// 5 * 1024 * 1024 bytes, compared below with the decoded image rather than its Base64 text, which
// is a third longer.
constexpr std::size_t kFrameLimit = 5242880;

// One reply per request line, in order.
std::vector<nlohmann::json> RunHelper(const std::string& display,
                                      const std::vector<nlohmann::json>& requests) {
  std::string input;
  // dump() escapes line breaks inside strings, so each request takes exactly one line.
  for (const nlohmann::json& request : requests) input += request.dump() + "\n";
  const auto run =
      orvelle::testing::RunProcess({WINDOW_HELPER_PATH}, input, {"DISPLAY=" + display}, 60);
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<nlohmann::json> replies;
  std::size_t start = 0;
  // Only text that ends in a line break counts as a reply; an unfinished last line is left out and
  // shows up as a wrong count below.
  for (std::size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1) {
    // A line that does not parse becomes a null value, so later replies keep their positions.
    replies.push_back(ParseJsonObject(std::string_view(run.out).substr(start, end - start))
                          .value_or(nlohmann::json()));
  }
  EXPECT_EQ(replies.size(), requests.size()) << run.out.substr(0, 500);
  // Pads with null values when replies are lacking, so callers can index one reply per request and
  // fail on its contents instead of reading past the end.
  replies.resize(requests.size());
  return replies;
}

struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  // Packs three bytes, red first, into 0xRRGGBB: d0 20 20 gives 0xd02020. The caller must keep x
  // and y inside the picture, as nothing checks them.
  std::uint32_t at(int x, int y) const {
    const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
  }
};

// Turns the reply's Base64 image into tightly packed RGB, as PNG or, for any other type, as JPEG.
// When the header cannot be read the width stays 0, which the check at the end reports.
Decoded Decode(const nlohmann::json& result) {
  Decoded decoded;
  const auto bytes = Base64DecodeStrict(result.value("image", ""));
  if (!bytes) {
    ADD_FAILURE() << "image is not Base64";
    return decoded;
  }
  if (result.value("mimeType", "") == "image/png") {
    png_image image{};
    // libpng's simplified reader needs the version set and the other fields zero before it starts.
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes->data(), bytes->size())) {
      // The format has to be chosen before PNG_IMAGE_SIZE, which depends on it: 400 by 300 in RGB
      // takes 360000 bytes.
      image.format = PNG_FORMAT_RGB;
      decoded.width = image.width;
      decoded.height = image.height;
      decoded.rgb.resize(PNG_IMAGE_SIZE(image));
      png_image_finish_read(&image, nullptr, decoded.rgb.data(), 0, nullptr);
    }
  } else {
    tjhandle handle = tjInitDecompress();
    int subsampling;
    int colourspace;
    if (tjDecompressHeader3(handle, bytes->data(), bytes->size(), &decoded.width, &decoded.height,
                            &subsampling, &colourspace) == 0) {
      decoded.rgb.resize(static_cast<std::size_t>(decoded.width) * decoded.height * 3);
      // A pitch of 0 means rows without padding, which is the layout at() expects.
      tjDecompress2(handle, bytes->data(), bytes->size(), decoded.rgb.data(), decoded.width, 0,
                    decoded.height, TJPF_RGB, 0);
    }
    tjDestroy(handle);
  }
  EXPECT_GT(decoded.width, 0) << "undecodable " << result.value("mimeType", "");
  return decoded;
}

TEST_F(ProgramTest, ListsDisplaysAndOrdinaryWindowsAndCapturesThem) {
  TestWindowOptions ordinary;
  ordinary.x = 100;
  ordinary.y = 100;
  ordinary.width = 400;
  ordinary.height = 300;
  ordinary.colour = 0xd02020;
  ordinary.title = "Report – draft";
  ordinary.pid = 5001;
  ordinary.className = "Writer";
  TestWindowOptions smallest = ordinary;  // just big enough to be listed
  smallest.x = 600;
  smallest.width = 21;
  smallest.height = 21;
  smallest.title = "Smallest";
  // Still 21 high, so the width of 20 alone decides that it is not listed.
  TestWindowOptions tooSmall = smallest;
  tooSmall.x = 700;
  tooSmall.width = 20;
  tooSmall.title = "Too small";
  // At 400 by 40 it is big enough to be listed, so only its type can keep it out.
  TestWindowOptions dock = ordinary;
  dock.y = 1000;
  dock.height = 40;
  dock.title = "Dock";
  dock.type = "_NET_WM_WINDOW_TYPE_DOCK";
  const Window shown = windows_->create(ordinary);
  const Window small = windows_->create(smallest);
  ASSERT_NE(shown, kNoWindow);
  ASSERT_NE(small, kNoWindow);
  ASSERT_NE(windows_->create(tooSmall), kNoWindow);
  ASSERT_NE(windows_->create(dock), kNoWindow);

  const auto listing = RunHelper(display(), {{{"method", "windows"}}});
  ASSERT_TRUE(listing[0].contains("result")) << listing[0].dump();
  const nlohmann::json& entries = listing[0]["result"]["windows"];
  ASSERT_GE(entries.size(), 1u);
  EXPECT_EQ(entries[0]["title"], "Full desktop · Display 1");
  const std::string displayId = entries[0]["id"];
  std::vector<std::string> titles;
  for (const auto& entry : entries) titles.push_back(entry["title"]);
  // The display comes first, then the windows front to back: the smallest was made after the
  // ordinary one and lies above it.
  EXPECT_EQ(titles, (std::vector<std::string>{"Full desktop · Display 1", "Writer — Smallest",
                                              "Writer — Report – draft"}));
  // A window's id is its X id in decimal, a colon and the process id set on it.
  const std::string windowId = std::to_string(shown) + ":5001";
  EXPECT_EQ(entries[2]["id"], windowId);

  // This is a second run of the helper, so ids from one run must still be valid in the next.
  const auto captures =
      RunHelper(display(),
                {{{"method", "capture"}, {"params", {{"windowId", windowId}}}},
                 {{"method", "capture"},
                  {"params", {{"windowId", displayId}, {"encoding", "jpeg"}, {"maxWidth", 640}}}}});
  ASSERT_TRUE(captures[0].contains("result")) << captures[0].dump().substr(0, 300);
  const nlohmann::json& window = captures[0]["result"];
  EXPECT_EQ(window["mimeType"], "image/png");
  EXPECT_EQ(window["width"], 400);
  EXPECT_EQ(window["height"], 300);
  const Decoded windowPicture = Decode(window);
  ASSERT_EQ(windowPicture.width, 400);
  // PNG is lossless, so colours must match exactly. The first and last pixels also show that the
  // picture holds the client area alone, without the window manager's frame.
  EXPECT_EQ(windowPicture.at(0, 0), 0xd02020u);
  EXPECT_EQ(windowPicture.at(399, 299), 0xd02020u);

  ASSERT_TRUE(captures[1].contains("result")) << captures[1].dump().substr(0, 300);
  const nlohmann::json& scaled = captures[1]["result"];
  EXPECT_EQ(scaled["mimeType"], "image/jpeg");
  EXPECT_EQ(scaled["width"], 640);
  // 1920 by 1080 scaled to a width of 640 keeps its shape: 1080 * 640 / 1920 = 360.
  EXPECT_EQ(scaled["height"], 360);
  EXPECT_EQ(scaled["sourceWidth"], 1920);
  const Decoded scaledPicture = Decode(scaled);
  EXPECT_EQ(scaledPicture.width, 640);
  EXPECT_EQ(scaledPicture.height, 360);
}

// Noise does not compress: as PNG the big desktop is far beyond the frame limit, so the reply
// falls back to JPEG.
TEST(ProgramNoiseTest, DesktopTooBigForPngComesBackAsJpeg) {
  // 2560 * 1600 pixels of 3 bytes are 12288000 bytes, more than twice the limit, and noise leaves
  // PNG little to save.
  orvelle::testing::XServerOptions options;
  options.width = 2560;
  options.height = 1600;
  orvelle::testing::XServer server(options);
  ASSERT_TRUE(server.ok()) << server.error();
  Display* display = XOpenDisplay(server.display().c_str());
  ASSERT_NE(display, nullptr);
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  const Pixmap noise = XCreatePixmap(display, root, options.width, options.height, 24);
  XImage* image = XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0, nullptr,
                               options.width, options.height, 32, 0);
  // Allocated only now because XCreateImage works out bytes_per_line, and with malloc because
  // XDestroyImage releases the data with free.
  image->data = static_cast<char*>(std::malloc(image->bytes_per_line * image->height));
  // The fixed seed gives the same noise on every run.
  std::mt19937 random(7);
  for (int i = 0; i < image->bytes_per_line * image->height; ++i) {
    image->data[i] = static_cast<char>(random());
  }
  XPutImage(display, noise, DefaultGC(display, screen), image, 0, 0, 0, 0, options.width,
            options.height);
  XDestroyImage(image);
  // As the root's background, the noise is painted by the server itself; XClearWindow makes it
  // visible.
  XSetWindowBackgroundPixmap(display, root, noise);
  XClearWindow(display, root);
  // The helper connects as another client, so the server must have finished the drawing before it
  // starts.
  XSync(display, False);

  const auto listing = RunHelper(server.display(), {{{"method", "windows"}}});
  const std::string displayId = listing[0]["result"]["windows"][0]["id"];
  const auto reply =
      RunHelper(server.display(), {{{"method", "capture"}, {"params", {{"windowId", displayId}}}}});
  ASSERT_TRUE(reply[0].contains("result")) << reply[0].dump().substr(0, 300);
  const nlohmann::json& result = reply[0]["result"];
  EXPECT_EQ(result["mimeType"], "image/jpeg");
  // The size is unchanged: falling back changes the encoding and does not shrink the picture.
  EXPECT_EQ(result["width"], 2560);
  EXPECT_EQ(result["height"], 1600);
  const auto bytes = Base64DecodeStrict(result.value("image", ""));
  ASSERT_TRUE(bytes.has_value());
  EXPECT_LE(bytes->size(), kFrameLimit);
  const Decoded picture = Decode(result);
  EXPECT_EQ(picture.width, 2560);
  XCloseDisplay(display);
}

}  // namespace
}  // namespace orvelle::window_helper::x11::testing
