#pragma once
// The "capture" method: one still picture of a display or window, scaled, encoded and kept within
// the frame-size limit.

#include <cstddef>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "content.h"
#include "failure.h"
#include "helper.h"
#include "reply.h"

namespace orvelle::window_helper {

// Encoded image data per frame, counted before Base64. Exactly this size is accepted.
inline constexpr std::size_t kFrameSizeLimit = 5'242'880;

// What a capture request asks for, worked out before anything is captured.
struct CapturePlan {
  CaptureSource source;
  CaptureConfiguration configuration;
  double sourceWidth = 0;  // the target's frame, points
  double sourceHeight = 0;
  double pixelScale = 1;  // pixels per point, at least 1
  bool jpeg = false;      // otherwise PNG
  double quality = 0.86;  // the JPEG compression factor of the request
};

// Sizes, limits, encoding and quality; fails when the pixel size is unsupported.
std::variant<CapturePlan, Failure> PlanCapture(Desktop& desktop, const Target& target,
                                               const nlohmann::json& params);

// The JPEG factors a JPEG request tries, in order.
std::vector<double> JpegLadder(double quality);
// The JPEG factors tried when a PNG is over the limit.
std::span<const double> PngFallbackLadder();

struct EncodedImage {
  std::vector<std::uint8_t> bytes;
  bool jpeg = false;
};

// The first encoding within the frame-size limit, or the frame-size failure.
std::variant<EncodedImage, Failure> EncodeWithinLimit(const Encoders& encoders,
                                                      const ImageView& image, bool jpeg,
                                                      double quality);

// Carries out a planned capture and answers it, with the last capture's reply while the desktop's
// look shows that nothing it holds has changed. An early look of the same source stands for the
// look.
Reply Execute(Helper& helper, const CapturePlan& plan,
              const std::optional<EarlyLook>& early = std::nullopt);

// PlanCapture, then Execute.
Reply CaptureTarget(Helper& helper, const Target& target, const nlohmann::json& params,
                    const std::optional<EarlyLook>& early = std::nullopt);

}  // namespace orvelle::window_helper
