// JPEG through TurboJPEG: it reads the captured BGRX rows directly, with no conversion pass.

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "image_encoding.h"

namespace orvelle::window_helper {
namespace {

struct TurboJpegCloser {
  void operator()(void* handle) const { tjDestroy(handle); }
};

// A compressor handle is not thread-safe but costs an allocation to make, so each thread keeps one.
tjhandle ThreadCompressor() {
  thread_local std::unique_ptr<void, TurboJpegCloser> handle(tjInitCompress());
  return handle.get();
}

}  // namespace

std::optional<std::vector<std::uint8_t>> EncodeJpeg(const ImageView& image, double factor) {
  tjhandle handle = ThreadCompressor();
  if (handle == nullptr || image.pixels == nullptr || image.width <= 0 || image.height <= 0 ||
      image.stride < static_cast<std::size_t>(image.width) * 4 || !std::isfinite(factor)) {
    return std::nullopt;
  }
  const int quality = std::clamp(static_cast<int>(std::lround(factor * 100)), 1, 100);
  // The worst case for 4:2:0, so TurboJPEG never reallocates while it writes. The buffer is left
  // uninitialised: only the pages it writes become resident.
  unsigned long size = tjBufSize(image.width, image.height, TJSAMP_420);
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[size]);
  if (!buffer) return std::nullopt;
  unsigned char* out = buffer.get();
  if (tjCompress2(handle, image.pixels, image.width, static_cast<int>(image.stride), image.height,
                  TJPF_BGRX, &out, &size, TJSAMP_420, quality, TJFLAG_NOREALLOC) != 0) {
    return std::nullopt;
  }
  return std::vector<std::uint8_t>(out, out + size);
}

}  // namespace orvelle::window_helper
