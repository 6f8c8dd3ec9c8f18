#pragma once
// Images made in the tests: real encodings of known pixels, and files whose header claims a size
// that their data does not hold.

#include <array>
#include <cstdint>
#include <vector>

#include "image_codec.h"

namespace orvelle::display_tool::testing {

using Bytes = std::vector<std::uint8_t>;

// Pixels that differ from each other, so that a swapped channel or row shows; 16-bit samples use
// both their bytes, so that a narrowed sample or swapped bytes show too. Grey with alpha takes the
// alpha of RGBA.
Image PatternImage(std::uint32_t width, std::uint32_t height, std::uint32_t channels,
                   std::uint32_t bitDepth = 8);
// Pixels that do not compress.
Image NoiseImage(std::uint32_t width, std::uint32_t height, std::uint32_t channels);

Bytes PngOf(const Image& image);
// Files of the image's samples written by the libraries directly, not by the tool's encoders:
// libspng with the PNG colour type of the image's channels, and libtiff with `extraSample` (an
// EXTRASAMPLE_ value) for the alpha channel, whose colour is premultiplied when it says so.
Bytes SpngOf(const Image& image);
Bytes LibtiffOf(const Image& image, std::uint16_t extraSample);
// An 8-bit palette PNG of `colours` (R, G, B each) whose pixels take the entries in turn.
Bytes PalettePng(std::uint32_t width, std::uint32_t height,
                 const std::vector<std::uint8_t>& colours);
// An 8-bit grey PNG whose pixels run through 0..255 in turn, with `transparent` as its tRNS
// grey value.
Bytes GreyPngWithTransparentValue(std::uint32_t width, std::uint32_t height,
                                  std::uint8_t transparent);
Bytes TiffOf(const Image& image);
Bytes JpegOf(const Image& image);  // quality 100 and no chroma subsampling
// A CMYK JPEG of one colour, given as inverted samples (255 = no ink).
Bytes CmykJpeg(std::uint32_t width, std::uint32_t height, const std::uint8_t (&cmyk)[4]);
// A valid greyscale progressive JPEG of a gradient in `scans` scans: the DC scan, then one bit of
// one AC coefficient per scan, as far as that takes it (at most 694).
Bytes ProgressiveJpeg(std::uint32_t width, std::uint32_t height, int scans);
// A valid black 1-bit greyscale PNG: tiny files for very large sizes.
Bytes BlackPng(std::uint32_t width, std::uint32_t height);

// One frame of a GIF: its place on the screen and its colour indices, row by row.
struct GifFrame {
  std::uint32_t left = 0, top = 0, width = 0, height = 0;
  std::vector<std::uint8_t> indices;
  bool interlaced = false;
};
// A GIF written by giflib with a 256-entry colour map (entry i is GifColour(i)) and, when
// `transparent` is 0 to 255, that index transparent in every frame.
Bytes GifOf(std::uint32_t screenWidth, std::uint32_t screenHeight,
            const std::vector<GifFrame>& frames, int transparent = -1);
std::array<std::uint8_t, 3> GifColour(std::uint8_t index);
// Lossless WebP of an RGB or RGBA image (libwebp), and an animation of such images.
Bytes WebpOf(const Image& image);
Bytes AnimatedWebp(const std::vector<Image>& frames);

// A PNG file as stored, read by libspng: IHDR's bit depth and colour type and the samples
// (16-bit ones in host order). Empty samples when it does not decode.
struct StoredPng {
  int bitDepth = 0;
  int colourType = -1;
  Bytes samples;
};
StoredPng ReadStoredPng(const Bytes& png);

// Headers that state a size with (almost) no pixel data behind them.
Bytes PngClaiming(std::uint32_t width, std::uint32_t height);
Bytes JpegClaiming(std::uint16_t width, std::uint16_t height);
Bytes TiffClaiming(std::uint32_t width, std::uint32_t height);

}  // namespace orvelle::display_tool::testing
