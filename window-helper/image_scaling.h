#pragma once
// Scaling a captured picture to the configured size, for every platform's capture.

#include <cstdint>
#include <optional>
#include <vector>

#include "image_view.h"

namespace orvelle::window_helper {

// Scales `image` (BGRX) to width x height into `storage` with a box filter, which averages every
// source pixel into the smaller picture so that text stays legible. The result points into
// `storage`; none when the size is invalid or scaling fails.
std::optional<ImageView> ScaleImage(const ImageView& image, int width, int height,
                                    std::vector<std::uint8_t>& storage);

}  // namespace orvelle::window_helper
