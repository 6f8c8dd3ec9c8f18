// Compositing the pointer: premultiplied "over" and clipping at the picture's edges.

#include <gtest/gtest.h>

#include <vector>

#include "x11_cursor.h"

namespace orvelle::window_helper::x11 {
namespace {

TEST(DrawCursorTest, BlendsPremultipliedPixelsAndClipsAtTheEdges) {
  // A 2x2 cursor: opaque white, half-transparent black, fully transparent, opaque red.
  const std::uint32_t argb[] = {0xffffffff, 0x80000000, 0x00000000, 0xffff0000};
  struct Row {
    const char* name;
    int hotspotX;  // cursor position in root coordinates of its hot spot (hot spot at 0,0)
    int hotspotY;
    int originX;  // root position of the picture's top-left corner
    int originY;
    // Expected picture (3x2, BGR in each pixel), starting from grey 100.
    std::vector<std::uint8_t> bgr;
  };
  const Row rows[] = {
      {"inside",
       1,
       0,
       0,
       0,
       {100, 100, 100, 255, 255, 255, 50, 50, 50, 100, 100, 100, 100, 100, 100, 0, 0, 255}},
      {"cut at the right edge",
       2,
       0,
       0,
       0,
       {100, 100, 100, 100, 100, 100, 255, 255, 255, 100, 100, 100, 100, 100, 100, 100, 100, 100}},
      {"cut at the top-left, picture origin offset",
       9,
       20,
       10,
       21,
       {0, 0, 255, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100}},
      {"entirely outside",
       -5,
       -5,
       0,
       0,
       {100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    constexpr int kWidth = 3;
    constexpr int kHeight = 2;
    constexpr std::size_t kStride = kWidth * 4 + 4;  // padded rows
    std::vector<std::uint8_t> pixels(kStride * kHeight, 100);
    CursorImage cursor{row.hotspotX, row.hotspotY, 0, 0, 2, 2, argb};
    DrawCursor(cursor, pixels.data(), kWidth, kHeight, kStride, row.originX, row.originY);
    std::vector<std::uint8_t> bgr;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        for (int c = 0; c < 3; ++c) bgr.push_back(pixels[y * kStride + x * 4 + c]);
      }
    }
    EXPECT_EQ(bgr, row.bgr);
    // Padding bytes are never written.
    for (int y = 0; y < kHeight; ++y) EXPECT_EQ(pixels[y * kStride + kWidth * 4], 100);
  }
}

TEST(DrawCursorTest, HotSpotShiftsTheImage) {
  const std::uint32_t argb[] = {0x00000000, 0xff00ff00};  // 2x1: transparent, opaque green
  std::vector<std::uint8_t> pixels(4 * 4, 0);
  // Hot spot on the green pixel: the green pixel lands exactly at the pointer position.
  CursorImage cursor{2, 0, 1, 0, 2, 1, argb};
  DrawCursor(cursor, pixels.data(), 4, 1, 16, 0, 0);
  EXPECT_EQ(pixels[2 * 4 + 1], 255);
  EXPECT_EQ(pixels[1 * 4 + 1], 0);
}

}  // namespace
}  // namespace orvelle::window_helper::x11
