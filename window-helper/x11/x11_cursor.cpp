#include "x11_cursor.h"

#include <algorithm>

namespace orvelle::window_helper::x11 {

void DrawCursor(const CursorImage& cursor, std::uint8_t* pixels, int width, int height,
                std::size_t stride, int originX, int originY) {
  if (cursor.argb == nullptr) return;
  const int left = cursor.x - cursor.hotX - originX;
  const int top = cursor.y - cursor.hotY - originY;
  const int firstColumn = std::max(0, -left);
  const int endColumn = std::min(cursor.width, width - left);
  const int firstRow = std::max(0, -top);
  const int endRow = std::min(cursor.height, height - top);
  for (int row = firstRow; row < endRow; ++row) {
    std::uint8_t* out = pixels + static_cast<std::size_t>(top + row) * stride;
    for (int column = firstColumn; column < endColumn; ++column) {
      const std::uint32_t source = cursor.argb[row * cursor.width + column];
      const std::uint32_t alpha = source >> 24;
      if (alpha == 0) continue;
      std::uint8_t* pixel = out + static_cast<std::size_t>(left + column) * 4;
      // Premultiplied "over": result = source + destination * (1 - alpha). Memory order is
      // B, G, R, X and the source's channels run B in the low byte up to A in the high byte.
      for (int channel = 0; channel < 3; ++channel) {
        const std::uint32_t value = (source >> (8 * channel)) & 0xff;
        pixel[channel] = static_cast<std::uint8_t>(
            std::min<std::uint32_t>(255, value + (pixel[channel] * (255 - alpha) + 127) / 255));
      }
    }
  }
}

}  // namespace orvelle::window_helper::x11
