#include "capture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "messages.h"
#include "one_shot.h"
#include "params.h"

namespace orvelle::window_helper {
namespace {

constexpr double kSmallestSide = 2;
constexpr double kLargestSide = 16384;
constexpr double kLargestArea = 64'000'000;
constexpr double kNarrowestLimit = 320;
constexpr double kWidestLimit = 3840;
constexpr double kDefaultQuality = 0.86;
constexpr std::array<double, 5> kPngFallback = {0.95, 0.9, 0.8, 0.65, 0.45};

bool SupportedSize(double width, double height) {
  // Written so that NaN fails every comparison.
  return width >= kSmallestSide && width <= kLargestSide && height >= kSmallestSide &&
         height <= kLargestSide && width * height <= kLargestArea;
}

// The outcome the completion leaves for the reader.
struct CaptureOutcome {
  std::optional<Failure> failure;
  std::optional<EncodedImage> image;
  int width = 0;
  int height = 0;
};

std::optional<EncodedImage> FirstWithinLimit(const Encoders& encoders, const ImageView& image,
                                             std::span<const double> ladder) {
  for (double factor : ladder) {
    std::optional<std::vector<std::uint8_t>> bytes = encoders.jpeg(image, factor);
    if (bytes && bytes->size() <= kFrameSizeLimit) return EncodedImage{std::move(*bytes), true};
  }
  return std::nullopt;
}

}  // namespace

std::vector<double> JpegLadder(double quality) { return {quality, std::min(quality, 0.55), 0.35}; }

std::span<const double> PngFallbackLadder() { return kPngFallback; }

std::variant<CapturePlan, Failure> PlanCapture(Desktop& desktop, const Target& target,
                                               const nlohmann::json& params) {
  CapturePlan plan;
  const Rect& frame = TargetFrame(target);
  const bool display = std::holds_alternative<DisplayInfo>(target);
  plan.source = CaptureSource{
      display ? CaptureSource::Kind::kDisplay : CaptureSource::Kind::kWindow,
      display ? std::get<DisplayInfo>(target).id : std::get<WindowInfo>(target).id, frame};
  plan.sourceWidth = frame.width;
  plan.sourceHeight = frame.height;
  const double scale = desktop.pointPixelScale(plan.source);
  plan.pixelScale = std::isfinite(scale) && scale >= 1 ? scale : 1;

  double width = std::ceil(frame.width * plan.pixelScale);
  double height = std::ceil(frame.height * plan.pixelScale);
  if (!SupportedSize(width, height)) return Error(messages::kCaptureDimensions);

  plan.jpeg = StringEquals(params, "encoding", "jpeg");
  const std::optional<double> maxWidth = ReadNumber(params, "maxWidth");
  if (plan.jpeg && maxWidth && *maxWidth > 0) {
    const double limit = std::clamp(*maxWidth, kNarrowestLimit, kWidestLimit);
    if (width > limit) {
      height = std::max(kSmallestSide, std::round(height * limit / width));
      width = limit;
    }
  }
  const std::optional<double> quality = ReadNumber(params, "quality");
  plan.quality = quality ? std::clamp(*quality / 100, 0.3, 0.9) : kDefaultQuality;

  plan.configuration.width = static_cast<int>(width);  // truncated: a limit can be fractional
  plan.configuration.height = static_cast<int>(height);
  plan.configuration.showsCursor = display;
  plan.configuration.ignoresShadow = true;
  return plan;
}

std::variant<EncodedImage, Failure> EncodeWithinLimit(const Encoders& encoders,
                                                      const ImageView& image, bool jpeg,
                                                      double quality) {
  std::optional<EncodedImage> encoded;
  if (jpeg) {
    encoded = FirstWithinLimit(encoders, image, JpegLadder(quality));
  } else {
    std::optional<std::vector<std::uint8_t>> png = encoders.png(image);
    if (png && png->size() <= kFrameSizeLimit)
      encoded = EncodedImage{std::move(*png), false};
    else
      encoded = FirstWithinLimit(encoders, image, kPngFallback);
  }
  if (!encoded) return Error(messages::kFrameTooLarge);
  return std::move(*encoded);
}

namespace {

// Encodes the delivered picture into the slot. It owns copies of what it uses: after a timeout it
// may still run.
CaptureCompletion EncodingCompletion(std::shared_ptr<OneShot<CaptureOutcome>> slot,
                                     const Helper& helper, const CapturePlan& plan) {
  return [slot = std::move(slot), encoders = helper.encoders, jpeg = plan.jpeg,
          quality = plan.quality](const CaptureDelivery& delivery) {
    CaptureOutcome outcome;
    if (delivery.error) {
      outcome.failure = Failure{*delivery.error};
    } else if (delivery.image != nullptr && !slot->abandoned()) {
      std::variant<EncodedImage, Failure> encoded =
          EncodeWithinLimit(encoders, *delivery.image, jpeg, quality);
      if (Failure* failure = std::get_if<Failure>(&encoded))
        outcome.failure = std::move(*failure);
      else
        outcome.image = std::move(std::get<EncodedImage>(encoded));
      outcome.width = delivery.image->width;
      outcome.height = delivery.image->height;
    }
    slot->deliver(std::move(outcome));
  };
}

Reply AnswerCapture(Helper& helper, const CapturePlan& plan, OneShot<CaptureOutcome>& slot) {
  std::optional<CaptureOutcome> outcome = slot.waitFor(helper.captureTimeout);
  if (!outcome) return ErrorReply(Error(messages::kCaptureTimedOut));
  if (outcome->failure) return ErrorReply(std::move(*outcome->failure));
  if (!outcome->image) return ErrorReply(Error(messages::kCaptureFailed));
  Reply reply = ResultReply({{"mimeType", outcome->image->jpeg ? "image/jpeg" : "image/png"},
                             {"width", outcome->width},
                             {"height", outcome->height},
                             {"sourceWidth", plan.sourceWidth},
                             {"sourceHeight", plan.sourceHeight},
                             {"pixelScale", plan.pixelScale}});
  reply.image = std::move(outcome->image->bytes);
  return reply;
}

}  // namespace

Reply Execute(Helper& helper, const CapturePlan& plan, const std::optional<EarlyLook>& early) {
  CaptureKey key{plan.source, plan.configuration, plan.pixelScale, plan.jpeg, plan.quality};
  auto captureSlot = std::make_shared<OneShot<CaptureOutcome>>();
  CaptureCompletion done = EncodingCompletion(captureSlot, helper, plan);

  // The look comes first: whatever changes from then on moves the next look. An early look of this
  // source (the desktop looks at a source by its kind and identifier) was taken with the snapshot.
  // Otherwise one trip to the platform's thread: the desktop's look at the source (a platform that
  // looks inside the call, as the X11 desktop does, can stall there behind a stalled capture),
  // then, at once unless the look shows that the last capture still answers, the capture. The
  // thread decides with a copy of the last capture's key and look, the same that the reader decides
  // with.
  const bool lookedEarly = early && early->source.kind == key.source.kind &&
                           early->source.id == key.source.id &&
                           early->withPointer == key.configuration.showsCursor;
  std::shared_ptr<OneShot<std::optional<SourceLook>>> lookSlot;
  if (lookedEarly) {
    lookSlot = early->slot;
  } else {
    std::optional<LastCapture> seen;
    if (helper.lastCapture)
      seen = LastCapture{helper.lastCapture->key, helper.lastCapture->look, {}};
    lookSlot = std::make_shared<OneShot<std::optional<SourceLook>>>();
    helper.platformWork.Post(
        [&desktop = helper.desktop, key, seen = std::move(seen), lookSlot, done] {
          std::optional<SourceLook> look = desktop.look(key.source, key.configuration.showsCursor);
          const bool reused = Reusable(seen, key, look);
          lookSlot->deliver(std::move(look));
          if (!reused) desktop.capture(key.source, key.configuration, done);
        });
  }

  std::optional<std::optional<SourceLook>> looked = lookSlot->waitFor(helper.captureTimeout);
  if (!looked) {
    captureSlot->abandon();
    helper.lastCapture.reset();
    return ErrorReply(Error(messages::kCaptureTimedOut));
  }
  std::optional<SourceLook>& look = *looked;
  if (Reusable(helper.lastCapture, key, look)) return helper.lastCapture->reply;
  if (lookedEarly) {
    helper.platformWork.Post([&desktop = helper.desktop, key, done] {
      desktop.capture(key.source, key.configuration, done);
    });
  }
  Reply reply = AnswerCapture(helper, plan, *captureSlot);
  if (!look || reply.error) {
    helper.lastCapture.reset();
    return reply;
  }
  // Formatted once: a reuse writes the same line again without a copy or a second Base64 pass.
  reply = FormattedReply(reply);
  helper.lastCapture = LastCapture{std::move(key), std::move(*look), reply};
  return reply;
}

Reply CaptureTarget(Helper& helper, const Target& target, const nlohmann::json& params,
                    const std::optional<EarlyLook>& early) {
  std::variant<CapturePlan, Failure> planned = PlanCapture(helper.desktop, target, params);
  if (Failure* failure = std::get_if<Failure>(&planned)) return ErrorReply(std::move(*failure));
  return Execute(helper, std::get<CapturePlan>(planned), early);
}

}  // namespace orvelle::window_helper
