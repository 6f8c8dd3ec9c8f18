#pragma once
// The pointer drawn into a root capture. The server leaves a software cursor out of GetImage, so
// a display capture composites XFixes' cursor image itself. Pure pixel work: no server requests.

#include <cstddef>
#include <cstdint>

namespace orvelle::window_helper::x11 {

// The cursor as XFixes reports it: position of the hot spot in root coordinates, the hot spot
// within the image, and width x height premultiplied ARGB pixels (alpha in the top byte).
struct CursorImage {
  int x = 0;
  int y = 0;
  int hotX = 0;
  int hotY = 0;
  int width = 0;
  int height = 0;
  const std::uint32_t* argb = nullptr;
};

// Composites the cursor over a BGRX picture of the root area whose top-left corner is at
// (originX, originY) in root coordinates; the parts outside the picture are left out.
void DrawCursor(const CursorImage& cursor, std::uint8_t* pixels, int width, int height,
                std::size_t stride, int originX, int originY);

}  // namespace orvelle::window_helper::x11
