#pragma once
// The end of every platform's capture: the picture brought to the configured size and handed on.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop.h"
#include "image_view.h"

namespace orvelle::window_helper {

// Scales `image` into `storage` when its size differs from the configuration's, then calls `done`
// once with the picture or, when there is one, the error. The caller keeps the memory the picture
// lives in (and `storage`) untouched until this returns.
void DeliverCapture(ImageView image, std::optional<std::string> error,
                    const CaptureConfiguration& configuration, std::vector<std::uint8_t>& storage,
                    const CaptureCompletion& done);

}  // namespace orvelle::window_helper
