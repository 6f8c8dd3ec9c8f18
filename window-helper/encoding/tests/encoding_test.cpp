// Round trips through independent decoders: libpng for our PNG writer, TurboJPEG's decompressor
// and libjpeg (with its warnings counted) for the JPEG encoder.

#include <gtest/gtest.h>
// jpeglib.h uses size_t and FILE without including their headers.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "image_encoding.h"

namespace orvelle::window_helper {
namespace {

// A BGRX picture in memory with rows `padding` bytes longer than the pixels need. Mixed content
// has a smooth gradient, flat areas with sharp edges and noise, so every PNG filter gets chosen
// somewhere; smooth content is a gradient with blue and red far apart, which JPEG keeps closely.
enum class Content { kMixed, kSmooth };

struct Picture {
  int width;
  int height;
  std::size_t stride;
  std::vector<std::uint8_t> bytes;

  // The generator is seeded from the size alone, so two pictures of one size and content are
  // identical and a failure repeats. With w = 17 and padding = 4 the stride is 17 * 4 + 4 = 72
  // bytes.
  Picture(int w, int h, std::size_t padding, Content content = Content::kMixed)
      : width(w), height(h), stride(w * 4 + padding) {
    bytes.assign(stride * h, 0xEE);  // padding and X bytes hold junk that must not leak
    std::mt19937 random(static_cast<unsigned>(w * 7919 + h));
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        std::uint8_t* p = &bytes[y * stride + x * 4];
        // Integer division sets the bands of mixed content: at h = 7 rows 0 and 1 are gradient,
        // rows 2 and 3 pattern and rows 4 to 6 noise. At h = 1 both limits are 0, so the only row
        // is noise.
        if (content == Content::kSmooth || y < h / 3) {
          // The caps keep the gradient from wrapping past 255, which would put a sharp edge into
          // smooth content: blue stops at 220 from x = 110, green from y = 74.
          p[0] = static_cast<std::uint8_t>(std::min(x * 2, 220));
          p[1] = static_cast<std::uint8_t>(std::min(y * 3, 220));
          p[2] = 230;
        } else if (y < 2 * h / 3) {
          const bool ink = ((x / 3) + (y / 2)) % 2 == 0;
          p[0] = ink ? 20 : 240;
          p[1] = ink ? 30 : 235;
          p[2] = ink ? 200 : 230;
        } else {
          p[0] = static_cast<std::uint8_t>(random());
          p[1] = static_cast<std::uint8_t>(random());
          p[2] = static_cast<std::uint8_t>(random());
        }
        p[3] = static_cast<std::uint8_t>(random());
      }
    }
  }
  // Borrows the bytes, so the Picture must outlive the view.
  ImageView view() const { return {bytes.data(), width, height, stride}; }
  const std::uint8_t* pixel(int x, int y) const { return &bytes[y * stride + x * 4]; }
};

struct Size {
  const char* name;
  int width;
  int height;
  std::size_t padding;
};

// Widths cover rows shorter than one filter vector, ragged vector tails and rows long enough for
// the filter's running sums to be flushed part-way.
const Size kSizes[] = {
    {"1x1", 1, 1, 0},       {"2x3 padded", 2, 3, 12},
    {"5x7", 5, 7, 0},       {"17x9 padded", 17, 9, 4},
    {"33x2", 33, 2, 0},     {"641x13 padded", 641, 13, 64},
    {"1500x6", 1500, 6, 0}, {"1921x31 padded", 1921, 31, 28},
};

struct DecodedPng {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  png_uint_32 format = 0;
  std::vector<std::uint8_t> bgra;
};

// Uses libpng's simplified API in two calls: the first parses the header, the second decodes into
// a buffer sized in between. `error` is written only on failure, so it must come in empty, and the
// result counts only if it stays empty.
DecodedPng DecodePng(const std::vector<std::uint8_t>& file, std::string& error) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  DecodedPng decoded;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
    error = image.message;
    return decoded;
  }
  decoded.width = image.width;
  decoded.height = image.height;
  decoded.format = image.format;
  image.format = PNG_FORMAT_BGRA;
  // PNG_IMAGE_SIZE works from image.format, so the buffer is sized only after BGRA has been set.
  decoded.bgra.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means rows packed without gaps, which the test's indexing relies on.
  if (!png_image_finish_read(&image, nullptr, decoded.bgra.data(), 0, nullptr)) {
    error = image.message;
  }
  return decoded;
}

// PNG is lossless, so each colour sample must come back exactly. The sizes are asserted first,
// because the loop indexes the decoded buffer by the expected width and height.
TEST(EncodePngTest, DecodesToTheSamePixels) {
  for (const Size& size : kSizes) {
    SCOPED_TRACE(size.name);
    const Picture picture(size.width, size.height, size.padding);
    const auto file = EncodePng(picture.view());
    ASSERT_TRUE(file.has_value());
    std::string error;
    const DecodedPng decoded = DecodePng(*file, error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(decoded.width, static_cast<png_uint_32>(size.width));
    ASSERT_EQ(decoded.height, static_cast<png_uint_32>(size.height));
    EXPECT_EQ(decoded.format, static_cast<png_uint_32>(PNG_FORMAT_RGB));  // no alpha channel
    int mismatches = 0;
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        const std::uint8_t* want = picture.pixel(x, y);
        const std::uint8_t* got = &decoded.bgra[(y * size.width + x) * 4];
        if (want[0] != got[0] || want[1] != got[1] || want[2] != got[2]) ++mismatches;
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

struct DecodedJpeg {
  int width = 0;
  int height = 0;
  int subsampling = -1;
  std::vector<std::uint8_t> bgrx;
};

// The header gives the size that the output buffer needs, so it is read first. On failure `bgrx`
// is empty, which the caller has to check before reading pixels.
DecodedJpeg DecodeJpeg(const std::vector<std::uint8_t>& file) {
  DecodedJpeg decoded;
  tjhandle handle = tjInitDecompress();
  int colourspace = 0;
  if (tjDecompressHeader3(handle, file.data(), file.size(), &decoded.width, &decoded.height,
                          &decoded.subsampling, &colourspace) == 0) {
    decoded.bgrx.resize(static_cast<std::size_t>(decoded.width) * decoded.height * 4);
    if (tjDecompress2(handle, file.data(), file.size(), decoded.bgrx.data(), decoded.width, 0,
                      decoded.height, TJPF_BGRX, 0) != 0) {
      decoded.bgrx.clear();
    }
  }
  tjDestroy(handle);
  return decoded;
}

// Peak signal-to-noise ratio over the B, G and R samples.
double Psnr(const Picture& picture, const DecodedJpeg& decoded) {
  double squares = 0;
  long samples = 0;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      for (int c = 0; c < 3; ++c) {
        const double d =
            double(picture.pixel(x, y)[c]) -
            double(decoded.bgrx[(static_cast<std::size_t>(y) * picture.width + x) * 4 + c]);
        squares += d * d;
        ++samples;
      }
    }
  }
  // Identical samples would divide by zero below; 99 lies well above the 35 that the test asks
  // for.
  if (squares == 0) return 99;
  // 35 dB, the test's limit, is a mean squared error of about 65025 / 3162 = 20.6, or some 4.5
  // levels per sample.
  return 10 * std::log10(255.0 * 255.0 * samples / squares);
}

// Smooth content only: halved chroma blurs sharp colour edges and noise, which would lower the
// ratio without any error in the encoder.
TEST(EncodeJpegTest, DecodesCloseToTheOriginalWithChromaHalved) {
  for (const Size& size : kSizes) {
    SCOPED_TRACE(size.name);
    const Picture picture(size.width, size.height, size.padding, Content::kSmooth);
    const auto file = EncodeJpeg(picture.view(), 0.9);
    ASSERT_TRUE(file.has_value());
    const DecodedJpeg decoded = DecodeJpeg(*file);
    ASSERT_EQ(decoded.width, size.width);
    ASSERT_EQ(decoded.height, size.height);
    EXPECT_EQ(decoded.subsampling, TJSAMP_420);
    ASSERT_FALSE(decoded.bgrx.empty());
    EXPECT_GT(Psnr(picture, decoded), 35.0);
  }
}

// A file as libjpeg reads it: the frame's parameters, the restart interval, the warnings it gave
// (a misnumbered or missing restart marker is only a warning) and the pixels.
struct LibjpegDecoded {
  bool ok = false;
  int width = 0;
  int height = 0;
  bool progressive = true;
  int lumaSampling = 0;  // h * 10 + v of the first component
  unsigned restartInterval = 0;
  long warnings = 0;
  std::vector<std::uint8_t> rgb;
};

// `manager` has to stay the first member: libjpeg hands back only a pointer to it, and the error
// handler casts that pointer to the whole struct to reach `jump`.
struct LibjpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

LibjpegDecoded DecodeWithLibjpeg(const std::vector<std::uint8_t>& file) {
  LibjpegDecoded decoded;
  jpeg_decompress_struct cinfo{};
  LibjpegError error;
  cinfo.err = jpeg_std_error(&error.manager);
  // libjpeg's default handler ends the process, and a replacement must not return; the jump leads
  // to the setjmp branch below, which returns with `ok` still false.
  error.manager.error_exit = [](j_common_ptr common) {
    std::longjmp(reinterpret_cast<LibjpegError*>(common->err)->jump, 1);
  };
  error.manager.emit_message = [](j_common_ptr common, int level) {
    if (level < 0) ++common->err->num_warnings;
  };
  // Set before the first libjpeg call that may jump here. `cinfo` starts zeroed, so destroying it
  // is valid even if creation failed.
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    return decoded;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), file.size());
  jpeg_read_header(&cinfo, TRUE);
  decoded.progressive = cinfo.progressive_mode;
  decoded.lumaSampling = cinfo.comp_info[0].h_samp_factor * 10 + cinfo.comp_info[0].v_samp_factor;
  decoded.restartInterval = cinfo.restart_interval;
  // Has to come between jpeg_read_header, which sets the default output colour space, and
  // jpeg_start_decompress, which acts on it.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  decoded.width = static_cast<int>(cinfo.output_width);
  decoded.height = static_cast<int>(cinfo.output_height);
  decoded.rgb.resize(static_cast<std::size_t>(decoded.width) * decoded.height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = decoded.rgb.data() + std::size_t{cinfo.output_scanline} * decoded.width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  decoded.warnings = error.manager.num_warnings;
  jpeg_destroy_decompress(&cinfo);
  decoded.ok = true;
  return decoded;
}

// Works on two packed buffers; `b` must hold at least as many samples as `a`.
double Psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  double squares = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    squares += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  if (squares == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * double(a.size()) / squares);
}

// Compares with the one-strip file instead of the source picture, whose noise JPEG does not keep
// closely; at the same factor both files should carry the same loss.
TEST(EncodeJpegTest, StripsJoinIntoOneBaselineFileThatDecodesLikeTheWholePicture) {
  struct Row {
    const char* name;
    int width;
    int height;
    int strips;
  };
  // Heights round up to rows of 16 pixels: 250 gives 16 rows, the last part-filled, and 40 gives 3
  // rows for 8 strips. Nine rows have eight markers between them, one full round of the marker
  // numbers 0 to 7; the 68 rows of 1080 go round several times.
  const Row rows[] = {
      {"1080p in 4", 1920, 1080, 4},       {"1080p in 8", 1920, 1080, 8},
      {"ragged bottom in 3", 333, 250, 3}, {"more strips than MCU rows", 64, 40, 8},
      {"nine intervals", 200, 16 * 9, 2},  {"one strip", 500, 300, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Picture picture(row.width, row.height, 8);
    const auto whole = EncodeJpegInStrips(picture.view(), 0.86, 1);
    const auto joined = EncodeJpegInStrips(picture.view(), 0.86, row.strips);
    ASSERT_TRUE(whole.has_value());
    ASSERT_TRUE(joined.has_value());
    const LibjpegDecoded single = DecodeWithLibjpeg(*whole);
    const LibjpegDecoded stitched = DecodeWithLibjpeg(*joined);
    ASSERT_TRUE(single.ok);
    ASSERT_TRUE(stitched.ok);
    EXPECT_EQ(stitched.warnings, 0);
    EXPECT_EQ(stitched.width, row.width);
    EXPECT_EQ(stitched.height, row.height);
    EXPECT_FALSE(stitched.progressive);
    EXPECT_EQ(stitched.lumaSampling, 22);
    // The interval is counted in MCUs, so one marker per row makes it equal to the columns: 333
    // pixels give (333 + 15) / 16 = 21.
    const int mcuColumns = (row.width + 15) / 16;
    const bool severalStrips = row.strips > 1 && (row.height + 15) / 16 > 1;
    EXPECT_EQ(stitched.restartInterval, severalStrips ? unsigned(mcuColumns) : 0u);
    // The same coefficients: a restart marker only resets the DC prediction.
    EXPECT_GE(Psnr(single.rgb, stitched.rgb), 60.0);
    // A restart marker per row of MCUs costs a few bytes each: well within 1% on the whole.
    EXPECT_LE(double(joined->size()), double(whole->size()) * 1.01 + 64);
  }
}

// Sixteen rows of MCUs per strip, capped by the threads: 2160 gives 135 rows, and 135 / 16 = 8. At
// 512 the 32 rows are just enough for two strips, and 2 pixels still give one strip, not none.
TEST(EncodeJpegTest, StripCountFollowsThreadsAndHeight) {
  EXPECT_EQ(JpegStripsFor(1080, 2), 2);
  EXPECT_EQ(JpegStripsFor(1080, 8), 4);  // 68 rows of MCUs
  EXPECT_EQ(JpegStripsFor(1080, 1), 1);
  EXPECT_EQ(JpegStripsFor(2160, 8), 8);
  EXPECT_EQ(JpegStripsFor(480, 8), 1);  // 30 rows of MCUs: too few to share
  EXPECT_EQ(JpegStripsFor(512, 8), 2);
  EXPECT_EQ(JpegStripsFor(2, 8), 1);
}

TEST(EncodeJpegTest, LowerFactorsGiveSmallerFiles) {
  const Picture picture(640, 360, 0);
  std::size_t previous = SIZE_MAX;
  for (double factor : {0.9, 0.86, 0.55, 0.35, 0.0}) {
    SCOPED_TRACE(factor);
    const auto file = EncodeJpeg(picture.view(), factor);
    ASSERT_TRUE(file.has_value());
    EXPECT_LT(file->size(), previous);
    previous = file->size();
  }
}

// Each case breaks one field of a valid 8x8 view. A row needs 8 * 4 = 32 bytes, so a stride of 31
// is one short.
TEST(EncodersTest, RefuseMalformedViews) {
  const Picture picture(8, 8, 0);
  struct Case {
    const char* name;
    ImageView view;
  } cases[] = {
      {"no pixels", {nullptr, 8, 8, 32}},
      {"zero width", {picture.bytes.data(), 0, 8, 32}},
      {"zero height", {picture.bytes.data(), 8, 0, 32}},
      {"stride shorter than a row", {picture.bytes.data(), 8, 8, 31}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(EncodePng(c.view).has_value());
    EXPECT_FALSE(EncodeJpeg(c.view, 0.86).has_value());
  }
  // The view is valid here, so only the factor can be refused. NaN compares false with every
  // number, so a check of the form factor < 0 || factor > 1 would let it through.
  EXPECT_FALSE(EncodeJpeg(picture.view(), std::nan("")).has_value());
}

}  // namespace
}  // namespace orvelle::window_helper
