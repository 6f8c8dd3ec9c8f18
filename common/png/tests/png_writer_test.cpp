// The PNG writer's files decoded by an independent decoder (libspng) give back the samples
// written, for every layout and for sizes around the filter's vector width.

#include <gtest/gtest.h>
#include <spng.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "png_writer.h"

namespace orvelle {
namespace {

// sourceBytes equals samples times bytesPerSample except for BGRX, where 4 bytes in memory become
// 3 samples in the file because the unused byte is dropped.
struct LayoutInfo {
  int sourceBytes;  // per pixel in memory
  int samples;      // per pixel in the file
  int bytesPerSample;
};

// Every named layout has a case, so the all-zero result at the end answers only a value outside
// the enum. A new layout needs a case here, or Rows would give its pixels no bytes.
LayoutInfo Info(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::kBgrx8:
      return {4, 3, 1};
    case PixelLayout::kGrey8:
      return {1, 1, 1};
    case PixelLayout::kGreyAlpha8:
      return {2, 2, 1};
    case PixelLayout::kRgb8:
      return {3, 3, 1};
    case PixelLayout::kRgba8:
      return {4, 4, 1};
    case PixelLayout::kGrey16:
      return {2, 1, 2};
    case PixelLayout::kGreyAlpha16:
      return {4, 2, 2};
    case PixelLayout::kRgb16:
      return {6, 3, 2};
    case PixelLayout::kRgba16:
      return {8, 4, 2};
  }
  return {};
}

// Mixed content: a gradient, flat areas with sharp edges and noise, so that every filter gets
// chosen somewhere; padding bytes after each row and the unused byte of BGRX hold junk.
struct Rows {
  std::vector<std::uint8_t> bytes;
  PixelRows view;
  std::vector<std::uint8_t> samples;  // what a decoder must give: the file's samples, host order

  // Fills the memory rows and the expected samples together, pixel by pixel. The view points into
  // bytes, which must not be resized afterwards; a copy of Rows would still have its view on the
  // first object's buffer.
  Rows(std::uint32_t width, std::uint32_t height, PixelLayout layout, std::size_t padding) {
    const LayoutInfo info = Info(layout);
    const std::size_t stride = width * info.sourceBytes + padding;
    // The pixel writes below cover everything but the padding, so 0xEE stays there and would turn
    // up in the decoded samples if the writer ignored the stride.
    bytes.assign(stride * height, 0xEE);
    // Seeded from the size, so a failing case gets the same pixels on the next run.
    std::mt19937 random(width * 7919 + height);
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        std::uint16_t value[4];
        for (int c = 0; c < 4; ++c) {
          // Integer thirds: height 9 gives rows 0 to 2 the gradient, 3 to 5 the flat blocks and 6
          // to 8 noise. At height 1 both bounds are 0, so the single row is noise.
          if (y < height / 3) {
            value[c] = static_cast<std::uint16_t>(x * 523 + y * 3 * (c + 1) + c * 9000);
          } else if (y < 2 * height / 3) {
            // Blocks 3 pixels wide and 2 rows high alternate like a chessboard. In 8 bits channel
            // 0 jumps between 5000 >> 8 = 19 and 61000 >> 8 = 238.
            const bool ink = ((x / 3) + (y / 2)) % 2 == 0;
            value[c] = static_cast<std::uint16_t>(ink ? 5000 + c * 100 : 61000 - c * 250);
          } else {
            value[c] = static_cast<std::uint16_t>(random());
          }
        }
        std::uint8_t* p = &bytes[y * stride + x * info.sourceBytes];
        if (layout == PixelLayout::kBgrx8) {
          const std::uint8_t r = value[0] >> 8, g = value[1] >> 8, b = value[2] >> 8;
          p[0] = b, p[1] = g, p[2] = r, p[3] = random();
          // The expected order is R, G, B although memory holds B first, so a missing swap shows
          // in the comparison.
          samples.insert(samples.end(), {r, g, b});
          continue;
        }
        for (int c = 0; c < info.samples; ++c) {
          if (info.bytesPerSample == 1) {
            p[c] = static_cast<std::uint8_t>(value[c] >> 8);
          } else {
            // Copied in host order, which is also how the decoder returns 16-bit samples; the file
            // itself stores the high byte first.
            std::memcpy(p + 2 * c, &value[c], 2);
          }
        }
        samples.insert(samples.end(), p, p + info.sourceBytes);
      }
    }
    view = PixelRows{bytes.data(), width, height, stride, layout};
  }
};

struct Decoded {
  std::string error;
  spng_ihdr header{};
  std::vector<std::uint8_t> samples;  // as stored, 16-bit ones in host order
};

// Each step runs only if those before it gave 0, and the first failure becomes the error text. An
// empty error thus means a full decode, and the context is freed on both paths.
Decoded Decode(const std::vector<std::uint8_t>& file) {
  Decoded decoded;
  spng_ctx* ctx = spng_ctx_new(0);
  std::size_t size = 0;
  int failure = spng_set_png_buffer(ctx, file.data(), file.size());
  if (!failure) failure = spng_get_ihdr(ctx, &decoded.header);
  // SPNG_FMT_PNG keeps the file's own channels and depth, so a file with the wrong format is not
  // converted into matching samples.
  if (!failure) failure = spng_decoded_image_size(ctx, SPNG_FMT_PNG, &size);
  if (!failure) {
    decoded.samples.resize(size);
    failure = spng_decode_image(ctx, decoded.samples.data(), size, SPNG_FMT_PNG, 0);
  }
  if (failure) decoded.error = spng_strerror(failure);
  spng_ctx_free(ctx);
  return decoded;
}

// colourType is the number IHDR stores: 0 grey, 2 RGB, 4 grey with alpha, 6 RGB with alpha. It is
// spelled out in each row, so the header check does not lean on the enum.
TEST(WritePngTest, DecodesToTheSamePixels) {
  struct Row {
    const char* name;
    PixelLayout layout;
    PngFormat format;
    std::uint8_t colourType;
    std::uint32_t width;
    std::uint32_t height;
    std::size_t padding;
  };
  using enum PngFormat::Colour;
  const Row rows[] = {
      {"BGRX 1x1", PixelLayout::kBgrx8, {kRgb, 8}, 2, 1, 1, 0},
      {"BGRX 17x9 padded", PixelLayout::kBgrx8, {kRgb, 8}, 2, 17, 9, 4},
      {"BGRX 1921x31 padded", PixelLayout::kBgrx8, {kRgb, 8}, 2, 1921, 31, 28},
      {"grey 1x1", PixelLayout::kGrey8, {kGrey, 8}, 0, 1, 1, 0},
      {"grey 35x11 padded", PixelLayout::kGrey8, {kGrey, 8}, 0, 35, 11, 5},
      {"grey and alpha 19x8", PixelLayout::kGreyAlpha8, {kGreyAlpha, 8}, 4, 19, 8, 0},
      {"RGB 5x7", PixelLayout::kRgb8, {kRgb, 8}, 2, 5, 7, 0},
      {"RGB 641x13 padded", PixelLayout::kRgb8, {kRgb, 8}, 2, 641, 13, 3},
      {"RGBA 2x3", PixelLayout::kRgba8, {kRgba, 8}, 6, 2, 3, 0},
      {"RGBA 33x2 padded", PixelLayout::kRgba8, {kRgba, 8}, 6, 33, 2, 12},
      {"RGBA 1500x6", PixelLayout::kRgba8, {kRgba, 8}, 6, 1500, 6, 0},
      {"grey 16-bit 23x9 padded", PixelLayout::kGrey16, {kGrey, 16}, 0, 23, 9, 2},
      {"grey and alpha 16-bit 9x9", PixelLayout::kGreyAlpha16, {kGreyAlpha, 16}, 4, 9, 9, 0},
      {"RGB 16-bit 257x6", PixelLayout::kRgb16, {kRgb, 16}, 2, 257, 6, 0},
      {"RGBA 16-bit 3x12 padded", PixelLayout::kRgba16, {kRgba, 16}, 6, 3, 12, 8},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Rows input(row.width, row.height, row.layout, row.padding);
    const auto file = WritePng(input.view, row.format);
    ASSERT_TRUE(file.has_value());
    const Decoded decoded = Decode(*file);
    ASSERT_EQ(decoded.error, "");
    EXPECT_EQ(decoded.header.width, row.width);
    EXPECT_EQ(decoded.header.height, row.height);
    EXPECT_EQ(decoded.header.bit_depth, row.format.bitDepth);
    EXPECT_EQ(decoded.header.color_type, row.colourType);
    EXPECT_EQ(decoded.samples, input.samples);
  }
}

// The limit is inclusive: a file of exactly maxBytes comes back, one byte less gives nothing.
// Comparing with the first result also requires that the same input gives the same bytes.
TEST(WritePngTest, StopsAtTheSizeLimit) {
  const Rows noise(300, 300, PixelLayout::kRgb8, 0);
  const auto whole = WritePng(noise.view, PngFormat{});
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(WritePng(noise.view, PngFormat{}, whole->size()), whole);
  EXPECT_FALSE(WritePng(noise.view, PngFormat{}, whole->size() - 1).has_value());
}

// A row of 8 RGB pixels takes 24 bytes, so stride 23 is one byte short. The malformed rows have
// one wrong field each, which leaves a single reason for the refusal.
TEST(WritePngTest, RefusesWhatItCannotWrite) {
  const Rows rgb(8, 8, PixelLayout::kRgb8, 0);
  struct Case {
    const char* name;
    PixelRows rows;
    PngFormat format;
  } cases[] = {
      {"no pixels", {nullptr, 8, 8, 24, PixelLayout::kRgb8}, {}},
      {"zero width", {rgb.bytes.data(), 0, 8, 24, PixelLayout::kRgb8}, {}},
      {"zero height", {rgb.bytes.data(), 8, 0, 24, PixelLayout::kRgb8}, {}},
      {"stride shorter than a row", {rgb.bytes.data(), 8, 8, 23, PixelLayout::kRgb8}, {}},
      {"alpha from rows without it", rgb.view, {PngFormat::Colour::kRgba, 8}},
      {"grey from colour rows", rgb.view, {PngFormat::Colour::kGrey, 8}},
      {"16 bits from 8-bit rows", rgb.view, {PngFormat::Colour::kRgb, 16}},
      {"a bit depth PNG has but the rows do not", rgb.view, {PngFormat::Colour::kRgb, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(WritePng(c.rows, c.format).has_value());
  }
}

}  // namespace
}  // namespace orvelle
