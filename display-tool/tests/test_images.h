#pragma once
// Images made in the tests: real encodings of known pixels, and files whose header claims a size
// that their data does not hold.

#include <cstdint>
#include <vector>

#include "image_codec.h"

namespace orvelle::display_tool::testing {

using Bytes = std::vector<std::uint8_t>;

// Pixels that differ from each other, so that a swapped channel or row shows.
Image PatternImage(std::uint32_t width, std::uint32_t height, std::uint32_t channels);
// Pixels that do not compress.
Image NoiseImage(std::uint32_t width, std::uint32_t height, std::uint32_t channels);

Bytes PngOf(const Image& image);
Bytes TiffOf(const Image& image);
Bytes JpegOf(const Image& image);  // quality 100 and no chroma subsampling
// A CMYK JPEG of one colour, given as inverted samples (255 = no ink).
Bytes CmykJpeg(std::uint32_t width, std::uint32_t height, const std::uint8_t (&cmyk)[4]);
// A valid greyscale progressive JPEG of a gradient in `scans` scans: the DC scan, then one bit of
// one AC coefficient per scan, as far as that takes it (at most 694).
Bytes ProgressiveJpeg(std::uint32_t width, std::uint32_t height, int scans);
// A valid black 1-bit greyscale PNG: tiny files for very large sizes.
Bytes BlackPng(std::uint32_t width, std::uint32_t height);

// Headers that state a size with (almost) no pixel data behind them.
Bytes PngClaiming(std::uint32_t width, std::uint32_t height);
Bytes JpegClaiming(std::uint16_t width, std::uint16_t height);
Bytes TiffClaiming(std::uint32_t width, std::uint32_t height);

}  // namespace orvelle::display_tool::testing
