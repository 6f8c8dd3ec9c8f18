// The image decoders (PNG, JPEG, TIFF, GIF, WebP, told apart by their bytes) within the tool's
// limits, and the PNG encoder on whatever they decode.

#include <cstdint>
#include <span>

#include "image_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvelle::display_tool;
  // Smaller than the tool's limits, so that each run stays short; the code paths are the same.
  auto image = DecodeImage(std::span(data, size), ImageLimits{4096, 4'000'000});
  if (image) EncodePng(*image, 4 << 20);
  return 0;
}
