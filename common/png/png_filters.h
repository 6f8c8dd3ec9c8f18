#pragma once
// PNG row filtering for the PNG writer (internal to the PNG library).

#include <cstddef>
#include <cstdint>
#include <memory>

#include "png_writer.h"

namespace orvelle {

// Writes one row of the file's samples (width x bytes per pixel bytes) from one source row.
using RowConverter = void (*)(const std::uint8_t* source, std::uint32_t width,
                              std::uint8_t* samples);

// The rows as PNG scanlines: each row a filter-type byte and its filtered samples, with the
// filter chosen per row by the smallest sum of absolute residuals (libpng's heuristic) among Sub,
// Up and Paeth. `bytesPerPixel` is the file's (1 to 8). `size` receives the byte count; nothing
// on allocation failure.
std::unique_ptr<std::uint8_t[]> FilterRowsForPng(const PixelRows& rows, int bytesPerPixel,
                                                 RowConverter convert, std::size_t& size);

}  // namespace orvelle
