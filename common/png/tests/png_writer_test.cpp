// The PNG writer's files decoded by an independent decoder (libspng) give back the pixels
// written, for every layout and for sizes around the filter's vector width.

#include <gtest/gtest.h>
#include <spng.h>

#include <random>
#include <string>
#include <vector>

#include "png_writer.h"

namespace orvelle {
namespace {

// Mixed content: a gradient, flat areas with sharp edges and noise, so that every filter gets
// chosen somewhere; padding bytes after each row and the unused byte of BGRX hold junk.
struct Rows {
  std::vector<std::uint8_t> bytes;
  PixelRows view;
  std::vector<std::uint8_t> rgba;  // what a decoder must give, R, G, B, A per pixel

  Rows(std::uint32_t width, std::uint32_t height, PixelLayout layout, std::size_t padding) {
    const int source = layout == PixelLayout::kRgb8 ? 3 : 4;
    const std::size_t stride = width * source + padding;
    bytes.assign(stride * height, 0xEE);
    std::mt19937 random(width * 7919 + height);
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        std::uint8_t r, g, b;
        if (y < height / 3) {
          r = static_cast<std::uint8_t>(x * 2), g = static_cast<std::uint8_t>(y * 3), b = 230;
        } else if (y < 2 * height / 3) {
          const bool ink = ((x / 3) + (y / 2)) % 2 == 0;
          r = ink ? 20 : 240, g = ink ? 30 : 235, b = ink ? 200 : 230;
        } else {
          r = random(), g = random(), b = random();
        }
        const std::uint8_t a = layout == PixelLayout::kRgba8 ? random() : 255;
        std::uint8_t* p = &bytes[y * stride + x * source];
        if (layout == PixelLayout::kBgrx8) {
          p[0] = b, p[1] = g, p[2] = r, p[3] = random();
        } else {
          p[0] = r, p[1] = g, p[2] = b;
          if (layout == PixelLayout::kRgba8) p[3] = a;
        }
        rgba.insert(rgba.end(), {r, g, b, a});
      }
    }
    view = PixelRows{bytes.data(), width, height, stride, layout};
  }
};

struct Decoded {
  std::string error;
  spng_ihdr header{};
  std::vector<std::uint8_t> rgba;
};

Decoded Decode(const std::vector<std::uint8_t>& file) {
  Decoded decoded;
  spng_ctx* ctx = spng_ctx_new(0);
  std::size_t size = 0;
  int failure = spng_set_png_buffer(ctx, file.data(), file.size());
  if (!failure) failure = spng_get_ihdr(ctx, &decoded.header);
  if (!failure) failure = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
  if (!failure) {
    decoded.rgba.resize(size);
    failure = spng_decode_image(ctx, decoded.rgba.data(), size, SPNG_FMT_RGBA8, 0);
  }
  if (failure) decoded.error = spng_strerror(failure);
  spng_ctx_free(ctx);
  return decoded;
}

TEST(WritePngTest, DecodesToTheSamePixels) {
  struct Row {
    const char* name;
    PixelLayout layout;
    PngFormat::Colour colour;
    std::uint8_t colourType;
    std::uint32_t width;
    std::uint32_t height;
    std::size_t padding;
  };
  constexpr auto kRgb = PngFormat::Colour::kRgb;
  constexpr auto kRgba = PngFormat::Colour::kRgba;
  const Row rows[] = {
      {"BGRX 1x1", PixelLayout::kBgrx8, kRgb, 2, 1, 1, 0},
      {"BGRX 17x9 padded", PixelLayout::kBgrx8, kRgb, 2, 17, 9, 4},
      {"BGRX 1921x31 padded", PixelLayout::kBgrx8, kRgb, 2, 1921, 31, 28},
      {"RGB 5x7", PixelLayout::kRgb8, kRgb, 2, 5, 7, 0},
      {"RGB 641x13 padded", PixelLayout::kRgb8, kRgb, 2, 641, 13, 3},
      {"RGBA 2x3", PixelLayout::kRgba8, kRgba, 6, 2, 3, 0},
      {"RGBA 33x2 padded", PixelLayout::kRgba8, kRgba, 6, 33, 2, 12},
      {"RGBA 1500x6", PixelLayout::kRgba8, kRgba, 6, 1500, 6, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Rows input(row.width, row.height, row.layout, row.padding);
    const auto file = WritePng(input.view, PngFormat{row.colour, 8});
    ASSERT_TRUE(file.has_value());
    const Decoded decoded = Decode(*file);
    ASSERT_EQ(decoded.error, "");
    EXPECT_EQ(decoded.header.width, row.width);
    EXPECT_EQ(decoded.header.height, row.height);
    EXPECT_EQ(decoded.header.bit_depth, 8);
    EXPECT_EQ(decoded.header.color_type, row.colourType);
    EXPECT_EQ(decoded.rgba, input.rgba);
  }
}

TEST(WritePngTest, StopsAtTheSizeLimit) {
  const Rows noise(300, 300, PixelLayout::kRgb8, 0);
  const auto whole = WritePng(noise.view, PngFormat{});
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(WritePng(noise.view, PngFormat{}, whole->size()), whole);
  EXPECT_FALSE(WritePng(noise.view, PngFormat{}, whole->size() - 1).has_value());
}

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
      {"grey (not written yet)", rgb.view, {PngFormat::Colour::kGrey, 8}},
      {"16 bits (not written yet)", rgb.view, {PngFormat::Colour::kRgb, 16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(WritePng(c.rows, c.format).has_value());
  }
}

}  // namespace
}  // namespace orvelle
