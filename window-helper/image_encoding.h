#pragma once
// Encoders for captured pictures. Neutral: no X11 here.

#include <cstdint>
#include <optional>
#include <vector>

#include "image_view.h"

namespace orvelle::window_helper {

// JPEG at a compression factor from 0 (smallest file) to 1 (best quality), baseline, 4:2:0
// subsampling, the standard Huffman tables. A picture tall enough is encoded in strips on several
// threads (JpegStripsFor with the machine's thread count). Nothing when encoding fails.
std::optional<std::vector<std::uint8_t>> EncodeJpeg(const ImageView& image, double factor);

// The same in exactly `strips` strips (fewer when the picture has fewer rows of MCUs), joined
// into one file with a restart marker after every row of MCUs; one strip has no restart markers.
std::optional<std::vector<std::uint8_t>> EncodeJpegInStrips(const ImageView& image, double factor,
                                                            int strips);

// How many strips a picture of this height is encoded in with `threads` threads: each strip
// has at least 16 rows of MCUs (256 pixel rows).
int JpegStripsFor(int height, int threads);

// PNG, 8-bit RGB. Nothing when encoding fails.
std::optional<std::vector<std::uint8_t>> EncodePng(const ImageView& image);

}  // namespace orvelle::window_helper
