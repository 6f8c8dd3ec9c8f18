#pragma once
// PNG row filtering for the PNG writer (internal to the encoding library).

#include <cstddef>
#include <cstdint>
#include <memory>

#include "image_view.h"

namespace orvelle::window_helper {

// The image as PNG scanlines, 8-bit RGB: each row a filter-type byte and its filtered samples,
// with the filter chosen per row by the smallest sum of absolute residuals (libpng's heuristic)
// among Sub, Up and Paeth. `size` receives the byte count; nothing on allocation failure.
std::unique_ptr<std::uint8_t[]> FilterRowsForPng(const ImageView& image, std::size_t& size);

}  // namespace orvelle::window_helper
