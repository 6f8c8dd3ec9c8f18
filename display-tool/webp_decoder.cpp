// WebP through libwebp; an animation through its demuxer's frame decoder, first frame only.

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>

#include "image_decoders.h"

namespace orvelle::display_tool {

namespace {

struct AnimationFree {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

// Decodes an animated file to one RGBA image. The decoder reads straight from bytes without
// copying them, so they must outlive it, and each failure on the way gives nullopt.
std::optional<Image> FirstFrame(std::span<const std::uint8_t> bytes, ImageLimits limits) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return std::nullopt;
  options.color_mode = MODE_RGBA;  // straight alpha
  options.use_threads = 0;
  const WebPData data{bytes.data(), bytes.size()};
  std::unique_ptr<WebPAnimDecoder, AnimationFree> decoder(WebPAnimDecoderNew(&data, &options));
  WebPAnimInfo info;
  if (!decoder || !WebPAnimDecoderGetInfo(decoder.get(), &info) ||
      !Allowed(info.canvas_width, info.canvas_height, limits)) {
    return std::nullopt;
  }
  std::uint8_t* canvas = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp)) return std::nullopt;
  Image image = Blank(info.canvas_width, info.canvas_height, 4);
  // The canvas belongs to the decoder and goes away with it, so the pixels are copied out. A 10 by
  // 5 canvas at 4 bytes per pixel is 200 bytes.
  std::memcpy(image.pixels.data(), canvas, image.pixels.size());
  return image;
}

}  // namespace

std::optional<Image> DecodeWebp(std::span<const std::uint8_t> bytes, ImageLimits limits) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) return std::nullopt;
  // The one-shot decoders below refuse animated files, so these branch off first.
  if (features.has_animation) return FirstFrame(bytes, limits);
  if (!Allowed(features.width, features.height, limits)) return std::nullopt;
  Image image = Blank(features.width, features.height, features.has_alpha ? 4 : 3);
  // Bytes per row with no padding: a width of 100 pixels makes 400 with alpha and 300 without.
  const int stride = features.width * static_cast<int>(image.channels);
  const auto decode = features.has_alpha ? WebPDecodeRGBAInto : WebPDecodeRGBInto;
  if (decode(bytes.data(), bytes.size(), image.pixels.data(), image.pixels.size(), stride) ==
      nullptr) {
    return std::nullopt;
  }
  return image;
}

}  // namespace orvelle::display_tool
