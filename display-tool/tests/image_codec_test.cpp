/*
 * Checks decoding of PNG, JPEG, TIFF, GIF and WebP, and the byte limit of the PNG encoder. Images
 * are built in memory, decoded and compared with the pixels they were made from, exactly for
 * lossless formats and within a tolerance otherwise. Other tests feed damaged, oversized or costly
 * files and check that these are refused, in little time and without memory for their pixels. GIF
 * expectations are computed by GifPixels from the same frame description that the file is built
 * from.
 */
#include "image_codec.h"

#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "test_images.h"

namespace orvelle::display_tool::testing {
namespace {

// The longest side allowed, then the most pixels in all. An image has to keep to both.
constexpr ImageLimits kLimits{16'384, 64'000'000};

TEST(ImageCodec, DecodesWhatItEncodesInEveryFormat) {
  struct Row {
    const char* name;
    Bytes (*encode)(const Image&);
    std::uint32_t channels;
    std::uint32_t decodedChannels;
    int tolerance;
  } rows[] = {
      {"PNG RGB", PngOf, 3, 3, 0},    {"PNG RGBA", PngOf, 4, 4, 0}, {"TIFF RGB", TiffOf, 3, 3, 0},
      {"TIFF RGBA", TiffOf, 4, 4, 1},  // libtiff hands out premultiplied colour
      {"JPEG", JpegOf, 3, 3, 8},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Neither 37 nor 23 is a multiple of 8, so the last JPEG blocks reach past both edges and have
    // to be cropped.
    Image source = PatternImage(37, 23, row.channels);
    auto decoded = DecodeImage(row.encode(source), kLimits);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 37u);
    EXPECT_EQ(decoded->height, 23u);
    ASSERT_EQ(decoded->channels, row.decodedChannels);
    // Keeps only the largest difference, so a broken format gives one failure instead of
    // thousands.
    int worst = 0;
    for (std::size_t p = 0; p < 37 * 23; ++p) {
      for (std::uint32_t c = 0; c < row.channels; ++c) {
        int a = source.pixels[p * row.channels + c];
        int b = decoded->pixels[p * decoded->channels + c];
        worst = std::max(worst, std::abs(a - b));
      }
      if (row.decodedChannels == 4 && row.channels == 3) {
        EXPECT_EQ(decoded->pixels[p * 4 + 3], 255);  // opaque where the source had no alpha
      }
    }
    EXPECT_LE(worst, row.tolerance);
  }
}

// Expected pixels of a GIF frame's indices on its screen; uncovered pixels transparent black.
Image GifPixels(std::uint32_t width, std::uint32_t height, const GifFrame& frame,
                std::uint32_t channels, int transparent) {
  Image image{width, height, channels, 8, Bytes(std::size_t{width} * height * channels, 0)};
  for (std::uint32_t y = 0; y < frame.height; ++y) {
    for (std::uint32_t x = 0; x < frame.width; ++x) {
      const std::uint8_t index = frame.indices[y * frame.width + x];
      // The offset counts screen rows, not frame rows. On a screen 13 wide, the first pixel of a
      // frame at left 3, top 2 is number 2 * 13 + 3 = 29, which with 4 channels is byte 116.
      std::uint8_t* p = &image.pixels[((frame.top + y) * width + frame.left + x) * channels];
      auto colour = GifColour(index);
      std::copy(colour.begin(), colour.end(), p);
      // A transparent pixel keeps its colour and only loses its alpha. Passing -1 means no
      // transparent colour, as an index is never negative.
      if (channels == 4) p[3] = index == transparent ? 0 : 255;
    }
  }
  return image;
}

// The file decodes to exactly these pixels.
void ExpectDecodesTo(const Bytes& file, const Image& expected) {
  const auto decoded = DecodeImage(file, kLimits);
  // Leaves only this helper when it fails, so the caller still goes on to its next row.
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, expected.width);
  EXPECT_EQ(decoded->height, expected.height);
  EXPECT_EQ(decoded->channels, expected.channels);
  EXPECT_EQ(decoded->pixels, expected.pixels);
}

GifFrame Frame(std::uint32_t left, std::uint32_t top, std::uint32_t width, std::uint32_t height,
               std::uint8_t first, bool interlaced = false) {
  GifFrame frame{left, top, width, height, {}, interlaced};
  // Indices wrap at 256: from 0, pixel 24 has 264, stored as 8. As 11 and 256 share no factor, no
  // index repeats within 256 pixels, and the largest frame here has 13 * 19 = 247. A misplaced row
  // therefore always shows.
  for (std::uint32_t i = 0; i < width * height; ++i) frame.indices.push_back(first + i * 11);
  return frame;
}

TEST(ImageCodec, GifGivesItsFirstFrameOnItsScreen) {
  // Three channels are expected when the first frame fills the screen with opaque pixels, four as
  // soon as a pixel can be transparent or uncovered. Index 22 occurs once, at the third pixel of
  // the first row. The interlaced row expects plain row order, since interlacing changes only how
  // rows are stored.
  struct Row {
    const char* name;
    Bytes gif;
    Image expected;
  } rows[] = {
      {"whole screen", GifOf(13, 9, {Frame(0, 0, 13, 9, 0)}),
       GifPixels(13, 9, Frame(0, 0, 13, 9, 0), 3, -1)},
      {"interlaced", GifOf(13, 19, {Frame(0, 0, 13, 19, 5, true)}),
       GifPixels(13, 19, Frame(0, 0, 13, 19, 5), 3, -1)},
      {"a transparent colour", GifOf(13, 9, {Frame(0, 0, 13, 9, 0)}, 22),
       GifPixels(13, 9, Frame(0, 0, 13, 9, 0), 4, 22)},
      {"a frame that leaves part of the screen uncovered", GifOf(13, 9, {Frame(3, 2, 6, 5, 1)}),
       GifPixels(13, 9, Frame(3, 2, 6, 5, 1), 4, -1)},
      {"an animation", GifOf(13, 9, {Frame(0, 0, 13, 9, 0), Frame(0, 0, 13, 9, 100)}),
       GifPixels(13, 9, Frame(0, 0, 13, 9, 0), 3, -1)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectDecodesTo(row.gif, row.expected);
  }
}

TEST(ImageCodec, WebpStillAndTheFirstFrameOfAnAnimation) {
  Image other = PatternImage(11, 6, 4);
  for (auto& sample : other.pixels) sample = std::uint8_t(sample + 90);
  // Adding 90 shifted the alpha samples too, so they are set back to opaque here. The second frame
  // then differs from the first in colour alone and would cover it completely if it were decoded.
  for (std::size_t p = 0; p < 11 * 6; ++p) other.pixels[p * 4 + 3] = 255;
  Image opaque = PatternImage(11, 6, 4);
  for (std::size_t p = 0; p < 11 * 6; ++p) opaque.pixels[p * 4 + 3] = 255;
  struct Row {
    const char* name;
    Bytes webp;
    Image expected;
  } rows[] = {
      {"RGB", WebpOf(PatternImage(11, 6, 3)), PatternImage(11, 6, 3)},
      {"RGBA", WebpOf(PatternImage(11, 6, 4)), PatternImage(11, 6, 4)},
      {"animation", AnimatedWebp({opaque, other}), opaque},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectDecodesTo(row.webp, row.expected);
  }
}

// Viewers show a JPEG cut short with its missing part grey; so does the tool.
TEST(ImageCodec, AJpegCutShortGivesWhatItHolds) {
  const Image source = PatternImage(64, 64, 3);
  const Bytes jpeg = JpegOf(source);
  // Keeps the first 60 percent of the file, which has to include the whole first row of blocks for
  // the comparison below.
  const Bytes truncated(jpeg.begin(), jpeg.begin() + jpeg.size() * 6 / 10);
  auto decoded = DecodeImage(truncated, kLimits);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 64u);
  EXPECT_EQ(decoded->height, 64u);
  int worstInFirstRows = 0;
  // 64 * 8 * 3 = 1536 samples are the top eight pixel rows, one row of 8 x 8 blocks. Rows further
  // down may be missing and are not compared.
  for (std::size_t i = 0; i < 64 * 8 * 3; ++i) {
    worstInFirstRows =
        std::max(worstInFirstRows, std::abs(int(decoded->pixels[i]) - int(source.pixels[i])));
  }
  EXPECT_LE(worstInFirstRows, 8);
  // Only its headers: nothing to show.
  std::size_t scan = 0;
  while (scan + 1 < jpeg.size() && !(jpeg[scan] == 0xff && jpeg[scan + 1] == 0xda)) ++scan;
  // The bytes 0xff 0xda open the first scan, so this copy ends just before any image data.
  EXPECT_FALSE(DecodeImage(Bytes(jpeg.begin(), jpeg.begin() + scan), kLimits));
}

TEST(ImageCodec, CmykJpegBecomesRgb) {
  // Stored values count missing ink, so each colour is its sample times the black sample over 255.
  // The last row gives 255 * 128 / 255 = 128 for red and blue and 0 for green. JPEG is lossy,
  // hence the tolerance of 3.
  struct Row {
    const char* name;
    std::uint8_t cmyk[4];  // inverted, as stored
    std::uint8_t rgb[3];
  } rows[] = {
      {"no ink", {255, 255, 255, 255}, {255, 255, 255}},
      {"full cyan", {0, 255, 255, 255}, {0, 255, 255}},
      {"full black", {255, 255, 255, 0}, {0, 0, 0}},
      {"half black over magenta", {255, 0, 255, 128}, {128, 0, 128}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto image = DecodeImage(CmykJpeg(16, 8, row.cmyk), kLimits);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->channels, 3u);
    ASSERT_EQ(image->pixels.size(), 16u * 8 * 3);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(image->pixels[c], row.rgb[c], 3);
  }
}

// A progressive JPEG of thousands of scans once took minutes to decode. Scans times pixels is
// bounded (with TurboJPEG's own 500 scans besides); real progressive files pass.
TEST(ImageCodec, AJpegOfTooManyScansForItsSizeIsRefusedQuickly) {
  // The work is width times height times scans. 240 scans at 2000 x 2000 make 960 million and
  // pass, 300 make 1.2 billion and do not. 600 scans at 1000 x 1000 are only 600 million, so that
  // row is refused for its number of scans alone.
  struct Row {
    const char* name;
    std::uint32_t side;
    int scans;
    bool decodes;
  } rows[] = {
      {"10 scans, as encoders write", 2000, 10, true},
      {"240 scans at 4 megapixels, within the work allowed", 2000, 240, true},
      {"300 scans at 4 megapixels", 2000, 300, false},
      {"600 scans at 1 megapixel, above TurboJPEG's limit", 1000, 600, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Built before the clock starts, so the time to make the file is not counted.
    const Bytes jpeg = ProgressiveJpeg(row.side, row.side, row.scans);
    // The decoder's own processor time, which other work on the machine does not stretch.
    const std::clock_t start = std::clock();
    auto image = DecodeImage(jpeg, kLimits);
    EXPECT_LT(static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC, 5.0);
    EXPECT_EQ(image.has_value(), row.decodes);
    if (image) {
      EXPECT_EQ(image->width, row.side);
    }
  }
}

TEST(ImageCodec, RefusesWhatIsNoImageItReads) {
  const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0};  // no frame
  const Bytes bmp = {'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0, 1, 0};
  const Bytes png = PngOf(PatternImage(4, 4, 3));
  // Half a PNG is refused outright, unlike a JPEG cut short, which still gives a picture.
  const Bytes truncated(png.begin(), png.begin() + png.size() / 2);
  const Bytes text = {'h', 'e', 'l', 'l', 'o'};
  for (const Bytes* bytes : {&gif, &bmp, &truncated, &text}) {
    EXPECT_FALSE(DecodeImage(*bytes, kLimits));
  }
  EXPECT_FALSE(DecodeImage({}, kLimits));
}

TEST(ImageCodec, SizeLimitsAtTheirBoundaries) {
  // Each limit is tried at its last allowed value and one step beyond: 8000 x 8001 is 64,008,000
  // pixels. 16384 x 16384 keeps to the side limit and fails on its 268 million pixels.
  struct Row {
    std::uint32_t width, height;
    bool accepted;
  } rows[] = {
      {16384, 1, true},    {16385, 1, false},
      {1, 16385, false},   {8000, 8000, true},  // exactly 64,000,000 pixels
      {8000, 8001, false}, {16384, 16384, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
    auto decoded = DecodeImage(BlackPng(row.width, row.height), kLimits);
    ASSERT_EQ(decoded.has_value(), row.accepted);
    if (decoded) {
      EXPECT_EQ(decoded->pixels.size(), std::size_t{row.width} * row.height);  // one grey byte each
    }
  }
}

// How far the peak of the address space grows while `work` runs, in a forked child: a fresh
// process starts its peak at its current size, so earlier tests do not hide the growth.
long PeakGrowthKiB(const std::function<void()>& work) {
  auto peak = [] {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      // Skips the seven characters of the label; stol then passes over the blanks and stops before
      // the unit. The value is in KiB.
      if (line.rfind("VmPeak:", 0) == 0) return std::stol(line.substr(7));
    }
    return -1L;
  };
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    long before = peak();
    work();
    long growth = peak() - before;
    (void)!write(fds[1], &growth, sizeof growth);
    // Ends the child at once, without the exit handlers and buffered output it inherited from the
    // test program.
    _exit(0);
  }
  // The parent has to give up its own write end first. Otherwise read would wait forever if the
  // child ended without writing; this way it sees the end of the pipe and the result is -1.
  close(fds[1]);
  long growth = -1;
  if (read(fds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
  close(fds[0]);
  waitpid(child, nullptr, 0);
  return growth;
}

TEST(ImageCodec, RefusesAnOversizedImageFromItsHeaderWithoutTakingPixelMemory) {
  // The lambdas bring builders with other parameters to the common shape of width and height. The
  // GIF has a frame of one pixel on a huge screen, so it is the screen size that has to be
  // checked.
  struct Row {
    const char* name;
    Bytes (*claiming)(std::uint32_t, std::uint32_t);
  } rows[] = {
      {"PNG", PngClaiming},
      {"JPEG", [](std::uint32_t w, std::uint32_t h) { return JpegClaiming(w, h); }},
      {"TIFF", TiffClaiming},
      {"GIF", [](std::uint32_t w, std::uint32_t h) { return GifOf(w, h, {Frame(0, 0, 1, 1, 0)}); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes huge = row.claiming(16384, 16384);  // within each side's limit; 1 GiB as RGBA
    Bytes allowed = row.claiming(8000, 8000);
    long hugeGrowth = PeakGrowthKiB([&] { EXPECT_FALSE(DecodeImage(huge, kLimits)); });
    // The witness: an allowed size of the same kind does take its pixel memory, so the
    // measurement would see it.
    long allowedGrowth = PeakGrowthKiB([&] { (void)DecodeImage(allowed, kLimits); });
    // A failed measurement gives -1, which would pass the upper bound below unnoticed.
    EXPECT_GE(hugeGrowth, 0);
    EXPECT_LT(hugeGrowth, 64 * 1024);
    // 8000 x 8000 pixels take 187,500 KiB at three bytes each, well above this bound of 153,600
    // KiB. If the peak could not be read, the growth would be 0 and this check would fail.
    EXPECT_GT(allowedGrowth, 150 * 1024);
  }
}

TEST(ImageCodec, PngStopsAtItsByteLimit) {
  Image noise = NoiseImage(64, 64, 3);
  // The first run has practically no limit and finds the real size. The limit is inclusive:
  // exactly that many bytes give the same file, and one less gives nothing rather than a file cut
  // short.
  auto full = EncodePng(noise, SIZE_MAX);
  ASSERT_TRUE(full);
  auto exact = EncodePng(noise, full->size());
  ASSERT_TRUE(exact);
  EXPECT_EQ(*exact, *full);
  EXPECT_FALSE(EncodePng(noise, full->size() - 1));
}

}  // namespace
}  // namespace orvelle::display_tool::testing
