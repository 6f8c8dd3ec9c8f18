#pragma once
// Image decoding (PNG, JPEG, TIFF, GIF, WebP, told apart by their bytes) and PNG and TIFF encoding
// for the clipboard methods.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvelle::display_tool {

// Rows top to bottom without padding; alpha is straight (not premultiplied), and 16-bit samples
// are unsigned in the host's byte order. An image keeps the channels and sample size of its
// source where PNG can hold them, so that re-encoding neither widens nor narrows it.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t channels = 0;  // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
  std::uint32_t bitDepth = 8;  // 8 or 16
  std::vector<std::uint8_t> pixels;
};

struct ImageLimits {
  std::uint32_t maxSide = 0;
  std::uint64_t maxPixels = 0;
};

// Decodes an image whose size is within the limits. The size is checked from the header before
// any pixel memory is taken, so an oversized image costs no more than its header. Nothing when the
// bytes are no image the codec reads, a side is 0, the image is too large, or decoding fails.
std::optional<Image> DecodeImage(std::span<const std::uint8_t> bytes, ImageLimits limits);

// PNG through the writer the window helper uses too (png_writer.h), of the image's channels and
// sample size. Nothing when encoding fails or the PNG would be longer than maxBytes (encoding stops
// there).
std::optional<std::vector<std::uint8_t>> EncodePng(const Image& image, std::size_t maxBytes);

// TIFF of the image's channels and sample size, Deflate-compressed: an uncompressed copy of a
// 64-megapixel image would be 256 MB on the clipboard. Nothing when encoding fails.
std::optional<std::vector<std::uint8_t>> EncodeTiff(const Image& image);

}  // namespace orvelle::display_tool
