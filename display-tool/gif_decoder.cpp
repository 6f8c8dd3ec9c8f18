// GIF through giflib, record by record: only the first frame is decoded, so an animation of
// thousands of frames costs no more than its first.

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "image_decoders.h"

namespace orvelle::display_tool {

namespace {

struct GifMemory {
  std::span<const std::uint8_t> bytes;
  std::size_t offset = 0;
};

int ReadGif(GifFileType* gif, GifByteType* out, int length) {
  auto* memory = static_cast<GifMemory*>(gif->UserData);
  const std::size_t n =
      std::min<std::size_t>(std::max(length, 0), memory->bytes.size() - memory->offset);
  std::memcpy(out, memory->bytes.data() + memory->offset, n);
  memory->offset += n;
  return static_cast<int>(n);
}

struct GifClose {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};
using GifHandle = std::unique_ptr<GifFileType, GifClose>;

// The frame's colour indices row by row in display order; interlaced frames store every 8th row
// first, then the 4th, the 2nd and the rest.
bool ReadIndices(GifFileType* gif, const GifImageDesc& frame, std::vector<GifByteType>& indices) {
  const std::size_t width = static_cast<std::size_t>(frame.Width);
  indices.resize(width * frame.Height);
  if (!frame.Interlace) {
    for (int y = 0; y < frame.Height; ++y) {
      if (DGifGetLine(gif, indices.data() + y * width, frame.Width) != GIF_OK) return false;
    }
    return true;
  }
  constexpr int kStart[] = {0, 4, 2, 1};
  constexpr int kStep[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (int y = kStart[pass]; y < frame.Height; y += kStep[pass]) {
      if (DGifGetLine(gif, indices.data() + y * width, frame.Width) != GIF_OK) return false;
    }
  }
  return true;
}

}  // namespace

std::optional<Image> DecodeGif(std::span<const std::uint8_t> bytes, ImageLimits limits) {
  GifMemory memory{bytes};
  int error = 0;
  GifHandle gif(DGifOpen(&memory, ReadGif, &error));
  if (!gif) return std::nullopt;
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(gif.get(), &record) != GIF_OK) return std::nullopt;
    if (record == TERMINATE_RECORD_TYPE) return std::nullopt;  // no frame at all
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) != GIF_OK) return std::nullopt;
      GraphicsControlBlock control;
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr &&
          DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
        transparent = control.TransparentColor;
      }
      while (block != nullptr) {
        if (DGifGetExtensionNext(gif.get(), &block) != GIF_OK) return std::nullopt;
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) != GIF_OK) return std::nullopt;
    const GifImageDesc frame = gif->Image;
    const ColorMapObject* colours = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    // The screen holds the frame: a frame reaching past a smaller (or zero) screen widens it.
    const std::uint64_t width =
        std::max<std::uint64_t>(gif->SWidth, std::uint64_t(frame.Left) + frame.Width);
    const std::uint64_t height =
        std::max<std::uint64_t>(gif->SHeight, std::uint64_t(frame.Top) + frame.Height);
    if (colours == nullptr || frame.Width < 1 || frame.Height < 1 || frame.Left < 0 ||
        frame.Top < 0 || !Allowed(width, height, limits)) {
      return std::nullopt;
    }
    std::vector<GifByteType> indices;
    if (!ReadIndices(gif.get(), frame, indices)) return std::nullopt;
    const bool covers = frame.Left == 0 && frame.Top == 0 && std::uint64_t(frame.Width) == width &&
                        std::uint64_t(frame.Height) == height;
    const bool alpha = transparent != NO_TRANSPARENT_COLOR || !covers;
    Image image = Blank(std::uint32_t(width), std::uint32_t(height), alpha ? 4 : 3);
    for (int y = 0; y < frame.Height; ++y) {
      std::uint8_t* out =
          image.pixels.data() + ((frame.Top + y) * width + frame.Left) * image.channels;
      for (int x = 0; x < frame.Width; ++x, out += image.channels) {
        const int index = indices[std::size_t(y) * frame.Width + x];
        // An index past the colour map is shown as its first colour, as giflib's own tools do.
        const GifColorType colour = colours->Colors[index < colours->ColorCount ? index : 0];
        out[0] = colour.Red, out[1] = colour.Green, out[2] = colour.Blue;
        if (alpha) out[3] = index == transparent ? 0 : 255;
      }
    }
    return image;
  }
}

}  // namespace orvelle::display_tool
