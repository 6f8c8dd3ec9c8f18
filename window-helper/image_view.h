#pragma once

#include <cstddef>
#include <cstdint>

namespace orvelle::window_helper {

// A captured picture that someone else owns (for X11: the shared-memory segment of the capture).
// Pixels are 32 bits in memory order B, G, R, X (X11 ZPixmap on little-endian, TurboJPEG TJPF_BGRX,
// libyuv ARGB); rows are `stride` bytes apart. Valid only for as long as its provider says.
struct ImageView {
  const std::uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  std::size_t stride = 0;
};

}  // namespace orvelle::window_helper
