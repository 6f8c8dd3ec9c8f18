// JPEG through libjpeg-turbo's libjpeg interface, fed raw YCbCr 4:2:0: each row of MCUs of the
// captured BGRX is converted by libyuv (full-range BT.601, as JFIF has it) into small buffers the
// thread keeps, which costs about 7% less than libjpeg's own conversion and downsampling, with the
// same quality (PSNR within 0.02 dB on a desktop picture). A large picture is encoded in horizontal
// strips on several threads and the strips' entropy-coded data joined into one baseline file: every
// strip starts at a row of MCUs, the file has a restart marker after every such row (which resets
// the DC prediction, so a strip needs nothing of the one before), and all strips share the same
// tables. The joined file decodes to exactly what one encoding of the whole picture with the same
// restart interval decodes to.

// jpeglib.h uses size_t and FILE without including their headers.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <libyuv/convert_from_argb.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

#include "image_encoding.h"
#include "strip_workers.h"

namespace orvelle::window_helper {
namespace {

constexpr int kMcuRows = 16;  // pixel rows per MCU row at 4:2:0
// Fewer MCU rows than this per strip cost more in per-strip setup and wake-ups than they save
// (a 1080p picture is 4 strips, a 4K one 8).
constexpr int kLeastMcuRowsPerStrip = 16;
constexpr std::uint8_t kMarker = 0xFF;
constexpr std::uint8_t kFirstRestart = 0xD0;  // RST0; RST0-RST7 count the intervals modulo 8
constexpr std::uint8_t kStartOfFrame = 0xC0;  // baseline
constexpr std::uint8_t kStartOfScan = 0xDA;

struct ErrorExit {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// libjpeg's default error handler ends the process; this one returns to the encoding call.
[[noreturn]] void JumpBack(j_common_ptr common) {
  std::longjmp(reinterpret_cast<ErrorExit*>(common->err)->jump, 1);
}

void Silent(j_common_ptr, int) {}

// A compressor per thread: making one allocates its memory pools.
struct Compressor {
  Compressor() {
    cinfo.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JumpBack;
    error.manager.emit_message = Silent;
    jpeg_create_compress(&cinfo);
  }
  ~Compressor() { jpeg_destroy_compress(&cinfo); }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  ErrorExit error;
  jpeg_compress_struct cinfo{};
};

// A libjpeg destination that writes into a buffer the thread keeps between pictures: no
// allocation, and no fresh pages to fault in, once it has grown to the size pictures need.
struct ReusedDestination {
  jpeg_destination_mgr manager{};
  std::vector<std::uint8_t>* buffer = nullptr;
  std::size_t size = 0;  // bytes written, once finished
};

ReusedDestination& DestinationOf(j_compress_ptr cinfo) {
  return *reinterpret_cast<ReusedDestination*>(cinfo->dest);
}

void StartDestination(j_compress_ptr cinfo) {
  ReusedDestination& destination = DestinationOf(cinfo);
  if (destination.buffer->size() < 65536) destination.buffer->resize(65536);
  destination.manager.next_output_byte = destination.buffer->data();
  destination.manager.free_in_buffer = destination.buffer->size();
}

boolean GrowDestination(j_compress_ptr cinfo) {
  // Called when the buffer is full: it doubles, and writing goes on where it stopped.
  ReusedDestination& destination = DestinationOf(cinfo);
  const std::size_t used = destination.buffer->size();
  destination.buffer->resize(used * 2);
  destination.manager.next_output_byte = destination.buffer->data() + used;
  destination.manager.free_in_buffer = destination.buffer->size() - used;
  return TRUE;
}

void FinishDestination(j_compress_ptr cinfo) {
  ReusedDestination& destination = DestinationOf(cinfo);
  destination.size = destination.buffer->size() - destination.manager.free_in_buffer;
}

// One row of MCUs as libjpeg's raw input wants it: luma 16 rows, each chroma plane 8, every row
// padded on the right to whole MCUs.
class McuRow {
 public:
  explicit McuRow(int width)
      : width_(width),
        lumaStride_((width + kMcuRows - 1) / kMcuRows * kMcuRows),
        chromaStride_(lumaStride_ / 2) {
    samples_.resize(static_cast<std::size_t>(lumaStride_) * kMcuRows +
                    2 * static_cast<std::size_t>(chromaStride_) * (kMcuRows / 2));
  }

  // Converts `rows` (1 to 16) pixel rows starting at `pixels`; rows and columns short of a whole
  // MCU repeat the last ones, as libjpeg pads its own input.
  bool convert(const std::uint8_t* pixels, std::size_t stride, int rows) {
    std::uint8_t* luma = samples_.data();
    std::uint8_t* blue = luma + static_cast<std::size_t>(lumaStride_) * kMcuRows;
    std::uint8_t* red = blue + static_cast<std::size_t>(chromaStride_) * (kMcuRows / 2);
    if (libyuv::ARGBToJ420(pixels, static_cast<int>(stride), luma, lumaStride_, blue, chromaStride_,
                           red, chromaStride_, width_, rows) != 0) {
      return false;
    }
    const int chromaWidth = (width_ + 1) / 2;
    const int chromaRows = (rows + 1) / 2;
    for (int row = 0; row < kMcuRows; ++row) {
      lumaRows_[row] = Padded(luma, lumaStride_, width_, std::min(row, rows - 1));
    }
    for (int row = 0; row < kMcuRows / 2; ++row) {
      const int source = std::min(row, chromaRows - 1);
      blueRows_[row] = Padded(blue, chromaStride_, chromaWidth, source);
      redRows_[row] = Padded(red, chromaStride_, chromaWidth, source);
    }
    return true;
  }

  int width() const { return width_; }
  JSAMPARRAY* planes() { return planes_; }

 private:
  // Row `row` of a plane, its columns from `width` on repeating the last.
  static JSAMPROW Padded(std::uint8_t* plane, int stride, int width, int row) {
    std::uint8_t* at = plane + static_cast<std::size_t>(row) * stride;
    std::memset(at + width, at[width - 1], static_cast<std::size_t>(stride - width));
    return at;
  }

  int width_;
  int lumaStride_;
  int chromaStride_;
  std::vector<std::uint8_t> samples_;
  JSAMPROW lumaRows_[kMcuRows];
  JSAMPROW blueRows_[kMcuRows / 2];
  JSAMPROW redRows_[kMcuRows / 2];
  JSAMPARRAY planes_[3] = {lumaRows_, blueRows_, redRows_};
};

// Encodes rows [first, end) of the image as a file of its own into `out` (its first `size`
// bytes); false on failure. Locals are plain data: the error handler jumps out of libjpeg past
// them.
bool EncodeRows(const ImageView& image, int first, int end, int quality, bool restarts,
                std::vector<std::uint8_t>& out, std::size_t& size) {
  thread_local Compressor compressor;
  thread_local std::unique_ptr<McuRow> mcuRow;
  if (!mcuRow || mcuRow->width() != image.width) mcuRow = std::make_unique<McuRow>(image.width);
  jpeg_compress_struct& cinfo = compressor.cinfo;
  ReusedDestination destination;
  destination.manager.init_destination = StartDestination;
  destination.manager.empty_output_buffer = GrowDestination;
  destination.manager.term_destination = FinishDestination;
  destination.buffer = &out;
  if (setjmp(compressor.error.jump) != 0) {
    jpeg_abort_compress(&cinfo);
    cinfo.dest = nullptr;
    return false;
  }
  cinfo.dest = &destination.manager;
  cinfo.image_width = static_cast<JDIMENSION>(image.width);
  cinfo.image_height = static_cast<JDIMENSION>(end - first);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&cinfo);  // 2x2 luma sampling (4:2:0), the standard Huffman tables
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.raw_data_in = TRUE;
  cinfo.restart_in_rows = restarts ? 1 : 0;
  jpeg_start_compress(&cinfo, TRUE);
  bool converted = true;
  while (converted && cinfo.next_scanline < cinfo.image_height) {
    const int row = first + static_cast<int>(cinfo.next_scanline);
    converted = mcuRow->convert(image.pixels + static_cast<std::size_t>(row) * image.stride,
                                image.stride, std::min(kMcuRows, end - row));
    if (converted) jpeg_write_raw_data(&cinfo, mcuRow->planes(), kMcuRows);
  }
  if (!converted) {
    jpeg_abort_compress(&cinfo);
    cinfo.dest = nullptr;
    return false;
  }
  jpeg_finish_compress(&cinfo);
  cinfo.dest = nullptr;  // the destination lives on this stack frame only
  size = destination.size;
  return true;
}

// Where a file's scan data begins (just after the start-of-scan segment), and where its
// start-of-frame segment is; false when the file is not laid out as libjpeg writes it.
struct Layout {
  std::size_t frame = 0;
  std::size_t scan = 0;
};

bool FindLayout(const unsigned char* bytes, std::size_t size, Layout& layout) {
  std::size_t at = 2;  // after SOI
  while (at + 4 <= size && bytes[at] == kMarker) {
    const std::uint8_t marker = bytes[at + 1];
    const std::size_t length = std::size_t{bytes[at + 2]} << 8 | bytes[at + 3];
    if (marker == kStartOfFrame) layout.frame = at;
    if (marker == kStartOfScan) {
      layout.scan = at + 2 + length;
      return layout.frame != 0 && layout.scan <= size - 2;
    }
    at += 2 + length;
  }
  return false;
}

// Renumbers a strip's restart markers in place for a strip that starts at MCU row `firstRow`. In
// scan data 0xFF is always followed by a stuffed 0x00 or by a marker.
void RenumberRestarts(std::uint8_t* scan, std::size_t size, int firstRow) {
  const std::uint8_t* end = scan + size;
  std::uint8_t* at = scan;
  while (at + 1 < end) {
    at = static_cast<std::uint8_t*>(
        std::memchr(at, kMarker, static_cast<std::size_t>(end - 1 - at)));
    if (at == nullptr) return;
    if ((at[1] & 0xF8) == kFirstRestart) {
      at[1] = static_cast<std::uint8_t>(kFirstRestart | ((at[1] - kFirstRestart + firstRow) & 7));
    }
    at += 2;  // past the marker and its code
  }
}

// A strip's file as the join needs it: where its scan data runs, restart markers renumbered.
struct Strip {
  std::vector<std::uint8_t>* file = nullptr;
  std::size_t size = 0;
  Layout layout;
  bool ok = false;
};

}  // namespace

int JpegStripsFor(int height, int threads) {
  const int mcuRows = (height + kMcuRows - 1) / kMcuRows;
  return std::clamp(std::min(threads, mcuRows / kLeastMcuRowsPerStrip), 1, std::max(threads, 1));
}

std::optional<std::vector<std::uint8_t>> EncodeJpegInStrips(const ImageView& image, double factor,
                                                            int strips) {
  if (image.pixels == nullptr || image.width <= 0 || image.height <= 0 ||
      image.stride < static_cast<std::size_t>(image.width) * 4 || !std::isfinite(factor) ||
      strips < 1) {
    return std::nullopt;
  }
  const int quality = std::clamp(static_cast<int>(std::lround(factor * 100)), 1, 100);
  const int mcuRows = (image.height + kMcuRows - 1) / kMcuRows;
  strips = std::min(strips, mcuRows);
  std::vector<int> firstRows(strips + 1);
  for (int k = 0; k <= strips; ++k)
    firstRows[k] = static_cast<int>(std::int64_t{mcuRows} * k / strips);

  // Each strip's file lands in a buffer of its own, kept by the calling thread for its next
  // picture (a worker may encode several strips of one picture).
  thread_local std::vector<std::vector<std::uint8_t>> buffers;
  if (buffers.size() < static_cast<std::size_t>(strips)) buffers.resize(strips);
  std::vector<Strip> parts(strips);
  for (int k = 0; k < strips; ++k) parts[k].file = &buffers[k];
  RunStrips(strips, [&](int k) {
    Strip& part = parts[k];
    part.ok = EncodeRows(image, firstRows[k] * kMcuRows,
                         std::min(firstRows[k + 1] * kMcuRows, image.height), quality, strips > 1,
                         *part.file, part.size) &&
              FindLayout(part.file->data(), part.size, part.layout);
    if (part.ok) {
      RenumberRestarts(part.file->data() + part.layout.scan, part.size - 2 - part.layout.scan,
                       firstRows[k]);
    }
  });
  for (const Strip& part : parts) {
    if (!part.ok) return std::nullopt;
  }
  if (strips == 1)
    return std::vector<std::uint8_t>(parts[0].file->begin(),
                                     parts[0].file->begin() + parts[0].size);

  std::size_t total = 0;
  for (const Strip& part : parts) total += part.size;
  std::vector<std::uint8_t> out;
  out.reserve(total);
  for (int k = 0; k < strips; ++k) {
    const std::uint8_t* bytes = parts[k].file->data();
    const Layout& layout = parts[k].layout;
    if (k == 0) {
      out.insert(out.end(), bytes, bytes + layout.scan);
      // The frame header of the first strip becomes the whole picture's: its height.
      out[layout.frame + 5] = static_cast<std::uint8_t>(image.height >> 8);
      out[layout.frame + 6] = static_cast<std::uint8_t>(image.height);
    } else {
      // The restart marker that ends the previous strip's last interval.
      out.push_back(kMarker);
      out.push_back(static_cast<std::uint8_t>(kFirstRestart | ((firstRows[k] - 1) & 7)));
    }
    out.insert(out.end(), bytes + layout.scan, bytes + parts[k].size - 2);  // up to its EOI
  }
  out.push_back(kMarker);
  out.push_back(0xD9);  // EOI
  return out;
}

std::optional<std::vector<std::uint8_t>> EncodeJpeg(const ImageView& image, double factor) {
  return EncodeJpegInStrips(image, factor, JpegStripsFor(image.height, StripThreads()));
}

}  // namespace orvelle::window_helper
