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

// How the pixels lie in memory. Alpha is straight (not premultiplied); 16-bit samples are
// unsigned in the host's byte order, as decoders hand them out.
enum class PixelLayout {
  kBgrx8,        // 4 bytes per pixel, B, G, R and an unused byte (an X11 capture)
  kGrey8,        // 1 byte per pixel
  kGreyAlpha8,   // 2 bytes per pixel
  kRgb8,         // 3 bytes per pixel
  kRgba8,        // 4 bytes per pixel
  kGrey16,       // 1 sample of 16 bits per pixel
  kGreyAlpha16,  // 2 samples of 16 bits per pixel
  kRgb16,        // 3 samples of 16 bits per pixel
  kRgba16,       // 4 samples of 16 bits per pixel
};

// Pixels that someone else owns; rows are `stride` bytes apart.
struct PixelRows {
  const std::uint8_t* pixels = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;
  PixelLayout layout = PixelLayout::kRgb8;
};

// What the file stores: its colour type and bits per sample (8 or 16). Each layout gives the
// format of the same channels and sample size (kBgrx8 gives 8-bit truecolour); a layout is never
// widened or narrowed into another format.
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
