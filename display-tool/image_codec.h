#pragma once
// Image decoding (PNG, JPEG, TIFF, told apart by their bytes) and PNG and TIFF encoding for the
// clipboard methods.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvelle::display_tool {

// 8 bits per sample, RGB or RGBA, rows top to bottom without padding.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t channels = 0;  // 3 or 4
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

// PNG through the writer the window helper uses too (png_writer.h), 8-bit RGB or RGBA as the image
// is. Nothing when encoding fails or the PNG would be longer than maxBytes (encoding stops
// there).
std::optional<std::vector<std::uint8_t>> EncodePng(const Image& image, std::size_t maxBytes);

// TIFF, Deflate-compressed: an uncompressed copy of a 64-megapixel image would be 256 MB on the
// clipboard. Nothing when encoding fails.
std::optional<std::vector<std::uint8_t>> EncodeTiff(const Image& image);

}  // namespace orvelle::display_tool
