#pragma once
// Encoders for captured pictures. Neutral: no X11 here.

#include <cstdint>
#include <optional>
#include <vector>

#include "image_view.h"

namespace orvelle::window_helper {

// JPEG at a compression factor from 0 (smallest file) to 1 (best quality), 4:2:0 subsampling.
// Nothing when encoding fails.
std::optional<std::vector<std::uint8_t>> EncodeJpeg(const ImageView& image, double factor);

// PNG, 8-bit RGB. Nothing when encoding fails.
std::optional<std::vector<std::uint8_t>> EncodePng(const ImageView& image);

}  // namespace orvelle::window_helper
