// A capture's PNG through the shared writer: 8-bit RGB from the BGRX rows.

#include "image_encoding.h"
#include "png_writer.h"

namespace orvelle::window_helper {

std::optional<std::vector<std::uint8_t>> EncodePng(const ImageView& image) {
  if (image.width <= 0 || image.height <= 0) return std::nullopt;
  const PixelRows rows{image.pixels, static_cast<std::uint32_t>(image.width),
                       static_cast<std::uint32_t>(image.height), image.stride, PixelLayout::kBgrx8};
  return WritePng(rows, PngFormat{PngFormat::Colour::kRgb, 8});
}

}  // namespace orvelle::window_helper
