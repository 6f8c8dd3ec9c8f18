/*
 * Funnels a finished capture, whether picture or failure, into one synchronous completion call; a
 * failed scaling joins the same error path.
 */
#include "capture_delivery.h"

#include <utility>

#include "image_scaling.h"

namespace orvelle::window_helper {

void DeliverCapture(ImageView image, std::optional<std::string> error,
                    const CaptureConfiguration& configuration, std::vector<std::uint8_t>& storage,
                    const CaptureCompletion& done) {
  if (!error && (image.width != configuration.width || image.height != configuration.height)) {
    if (const auto scaled = ScaleImage(image, configuration.width, configuration.height, storage)) {
      image = *scaled;
    } else {
      error = "The captured picture could not be scaled.";
    }
  }
  CaptureDelivery delivery;
  if (error) {
    delivery.error = std::move(error);
  } else {
    // Points at this function's own parameter, so the delivery holds only while `done` runs.
    delivery.image = &image;
  }
  done(delivery);
}

}  // namespace orvelle::window_helper
