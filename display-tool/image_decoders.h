#pragma once
// What the image decoders share, and the decoders of the formats that the clipboard carries
// besides PNG, JPEG and TIFF (internal to the image codec).

#include <cstdint>
#include <optional>
#include <span>

#include "image_codec.h"

namespace orvelle::display_tool {

inline bool Allowed(std::uint64_t width, std::uint64_t height, ImageLimits limits) {
  return width >= 1 && height >= 1 && width <= limits.maxSide && height <= limits.maxSide &&
         width * height <= limits.maxPixels;
}

// An image of the size and shape given, its samples zero.
inline Image Blank(std::uint32_t width, std::uint32_t height, std::uint32_t channels,
                   std::uint32_t bitDepth = 8) {
  Image image{width, height, channels, bitDepth, {}};
  image.pixels.resize(std::size_t{width} * height * channels * (bitDepth / 8));
  return image;
}

// The first frame of a GIF on its logical screen, RGB, or RGBA where it has a transparent colour
// or leaves part of the screen uncovered (transparent there, as browsers show it).
std::optional<Image> DecodeGif(std::span<const std::uint8_t> bytes, ImageLimits limits);

// A still WebP, or the first frame of an animated one, RGB or RGBA as the file has alpha.
std::optional<Image> DecodeWebp(std::span<const std::uint8_t> bytes, ImageLimits limits);

}  // namespace orvelle::display_tool
