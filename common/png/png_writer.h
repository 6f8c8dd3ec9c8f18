#pragma once
// The PNG writer that both the window helper and the display tool use: rows filtered with
// libpng's own heuristic, compressed in one pass by libdeflate at its fastest level. On a 1080p
// desktop libpng at its default level spends ~84 ms, nearly all of it in zlib's deflate; this makes
// a file within a few per cent of libpng's in about a third of the time
// (bench/window-helper measures both on the same frame).

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace orvelle {

// How the pixels lie in memory.
enum class PixelLayout {
  kBgrx8,  // 4 bytes per pixel, B, G, R and an unused byte (an X11 capture)
  kRgb8,   // 3 bytes per pixel
  kRgba8,  // 4 bytes per pixel, straight (not premultiplied) alpha
};

// Pixels that someone else owns; rows are `stride` bytes apart.
struct PixelRows {
  const std::uint8_t* pixels = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;
  PixelLayout layout = PixelLayout::kRgb8;
};

// What the file stores: its colour type and bits per sample. Written today: 8-bit truecolour
// from kBgrx8 or kRgb8 rows, and 8-bit truecolour with alpha from kRgba8 rows. The filters work on
// any whole number of bytes per pixel, so grey, grey with alpha and 16-bit samples need only
// their own row conversion.
struct PngFormat {
  enum class Colour { kGrey, kGreyAlpha, kRgb, kRgba } colour = Colour::kRgb;
  int bitDepth = 8;
};

// The PNG file: signature, IHDR, one IDAT, IEND, not interlaced. Nothing when the rows are
// malformed, the layout cannot give the format, memory runs out, or the file would be longer than
// maxBytes (compression stops there).
std::optional<std::vector<std::uint8_t>> WritePng(
    const PixelRows& rows, PngFormat format,
    std::size_t maxBytes = std::numeric_limits<std::size_t>::max());

}  // namespace orvelle
