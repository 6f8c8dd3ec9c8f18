#include <cmath>
#include <limits>

#include "base64.h"
#include "image_codec.h"
#include "methods.h"
#include "utf16.h"

namespace orvelle::display_tool {

namespace {

constexpr std::size_t kMaxSourceImageBytes = 67'108'864;
constexpr ImageLimits kImageLimits{16'384, 64'000'000};
constexpr std::size_t kMaxPngBytes = 4'194'304;
constexpr std::size_t kMaxImageBase64 = Base64EncodedLength(kMaxPngBytes);  // 5,592,408
constexpr std::size_t kMaxTextUnits = 100'000;
// No UTF-16 code unit takes more than 3 bytes of UTF-8 (4 bytes carry 2 units), so a longer text
// is too long without being read to its end.
constexpr std::size_t kMaxTextBytes = 3 * kMaxTextUnits;
constexpr int kChangeChecks = 40;
constexpr std::chrono::milliseconds kChangePause{50};

// The clipboard cannot be reached at all; this is the reply that tells the caller it got nothing.
constexpr std::string_view kNothingReadable =
    "The remote clipboard contains no supported text or image.";

// afterSequence as an integer: fractions are cut off and values beyond the integer range saturate.
// Anything but a number counts as not given.
std::optional<std::int64_t> AfterSequence(const nlohmann::json& params) {
  auto it = params.find("afterSequence");
  if (it == params.end() || !it->is_number()) return std::nullopt;
  if (it->is_number_unsigned()) {
    auto value = it->get<std::uint64_t>();
    return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(value);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  double value = std::trunc(it->get<double>());
  if (value >= 0x1p63) return std::numeric_limits<std::int64_t>::max();
  if (value < -0x1p63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

// Waits for the count to move away from `after`. Nothing when it did; else the error reply.
std::optional<nlohmann::json> WaitForChange(std::int64_t after, ClipboardPlatform& clipboard,
                                            const Sleep& sleep) {
  for (int check = 0; check < kChangeChecks; ++check) {
    auto count = clipboard.changeCount();
    if (!count) return ErrorReply(kNothingReadable);
    if (*count != after) break;
    sleep(kChangePause);
  }
  auto count = clipboard.changeCount();
  if (!count) return ErrorReply(kNothingReadable);
  if (*count == after) return ErrorReply("The application did not copy a selection.");
  return std::nullopt;
}

nlohmann::json ReadImage(ClipboardImageType type, ClipboardPlatform& clipboard) {
  auto data = clipboard.imageData(type, kMaxSourceImageBytes);
  if (!data || data->size() > kMaxSourceImageBytes) {
    return ErrorReply("The remote clipboard image is unavailable or too large.");
  }
  auto image = DecodeImage(*data, kImageLimits);
  if (!image) return ErrorReply("Remote clipboard image dimensions are unsupported.");
  data.reset();  // the source can be far larger than the PNG made from it
  auto png = EncodePng(*image, kMaxPngBytes);
  if (!png || png->size() > kMaxPngBytes) {
    return ErrorReply("Remote clipboard images must be at most 4 MB.");
  }
  // The PNG stays binary here: the frame writes it as Base64 straight into the reply text.
  return {{"mimeType", "image/png"},
          {"data", nlohmann::json::binary(std::move(*png))},
          {"width", image->width},
          {"height", image->height}};
}

nlohmann::json WriteText(const nlohmann::json& params, ClipboardPlatform& clipboard) {
  const std::string* text = StringParam(params, "text");
  std::size_t units = text ? Utf16Length(*text) : 0;
  if (units == 0 || units > kMaxTextUnits) {
    return ErrorReply("Clipboard text must contain 1–100,000 characters.");
  }
  if (!clipboard.writeText(*text)) return ErrorReply("macOS rejected clipboard text.");
  return nlohmann::json::object();
}

// Everything the request and its decoding held is released before the clipboard is written: the
// process that then owns the clipboard starts as a copy of this one and keeps what it holds.
nlohmann::json WriteImage(nlohmann::json& params, ClipboardPlatform& clipboard) {
  std::string base64;
  if (auto data = params.find("data"); data != params.end() && data->is_string())
    base64 = std::move(data->get_ref<std::string&>());
  // Counted in characters (UTF-16 code units, as every text length here), not bytes: a text of
  // non-ASCII characters is invalid Base64, not too large.
  if (base64.size() > kMaxImageBase64 && Utf16Length(base64) > kMaxImageBase64)
    return ErrorReply("Clipboard images must be at most 4 MB.");
  auto bytes = Base64DecodeStrict(base64);
  std::string().swap(base64);
  if (!bytes || bytes->empty() || bytes->size() > kMaxPngBytes) {
    return ErrorReply("Invalid clipboard image.");
  }
  auto image = DecodeImage(*bytes, kImageLimits);
  bytes.reset();
  if (!image) return ErrorReply("Clipboard image dimensions are unsupported.");
  auto png = EncodePng(*image, std::numeric_limits<std::size_t>::max());
  auto tiff = png ? EncodeTiff(*image) : std::nullopt;
  if (!png || !tiff) return ErrorReply("Could not decode the clipboard image.");
  image.reset();
  if (!clipboard.writeImage(*png, *tiff)) return ErrorReply("macOS rejected clipboard image.");
  return nlohmann::json::object();
}

}  // namespace

nlohmann::json ClipboardSequence(ClipboardPlatform& clipboard) {
  auto count = clipboard.changeCount();
  if (!count) return ErrorReply(kNothingReadable);
  return {{"sequence", *count}};
}

nlohmann::json ClipboardRead(const nlohmann::json& params, ClipboardPlatform& clipboard,
                             const Sleep& sleep) {
  if (auto after = AfterSequence(params)) {
    if (auto failure = WaitForChange(*after, clipboard, sleep)) return *failure;
  }
  if (auto type = clipboard.availableImageType()) return ReadImage(*type, clipboard);
  auto text = clipboard.text(kMaxTextBytes);
  if (!text) return ErrorReply(kNothingReadable);
  if (text->tooLong || Utf16Length(text->utf8) > kMaxTextUnits) {
    return ErrorReply("Remote clipboard text exceeds 100,000 characters.");
  }
  return {{"mimeType", "text/plain"}, {"text", std::move(text->utf8)}};
}

nlohmann::json ClipboardWrite(nlohmann::json& params, ClipboardPlatform& clipboard) {
  const std::string* mimeType = StringParam(params, "mimeType");
  if (mimeType && *mimeType == "text/plain") return WriteText(params, clipboard);
  if (mimeType && (*mimeType == "image/png" || *mimeType == "image/jpeg")) {
    return WriteImage(params, clipboard);
  }
  return ErrorReply("Paste plain text, PNG or JPEG images.");
}

}  // namespace orvelle::display_tool
