/*
 * Resamples a four-byte-per-pixel picture with libyuv's box filter into a buffer the caller owns.
 */
#include "image_scaling.h"

#include <libyuv/scale_argb.h>

namespace orvelle::window_helper {

std::optional<ImageView> ScaleImage(const ImageView& image, int width, int height,
                                    std::vector<std::uint8_t>& storage) {
  if (width <= 0 || height <= 0) return std::nullopt;
  // Rows are packed without padding: a width of 100 gives 400 bytes.
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  storage.resize(stride * height);
  if (libyuv::ARGBScale(image.pixels, static_cast<int>(image.stride), image.width, image.height,
                        storage.data(), static_cast<int>(stride), width, height,
                        libyuv::kFilterBox) != 0) {
    return std::nullopt;
  }
  // The view borrows `storage`, so resizing or destroying that vector invalidates it.
  return ImageView{storage.data(), width, height, stride};
}

}  // namespace orvelle::window_helper
