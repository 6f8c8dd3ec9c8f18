#include "image_codec.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <spng.h>
#include <tiffio.h>
#include <turbojpeg.h>

#include "png_writer.h"

namespace orvelle::display_tool {

namespace {

using Bytes = std::span<const std::uint8_t>;

bool StartsWith(Bytes bytes, std::initializer_list<std::uint8_t> magic) {
  return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

bool Allowed(std::uint64_t width, std::uint64_t height, ImageLimits limits) {
  return width >= 1 && height >= 1 && width <= limits.maxSide && height <= limits.maxSide &&
         width * height <= limits.maxPixels;
}

Image Blank(std::uint32_t width, std::uint32_t height, std::uint32_t channels) {
  Image image{width, height, channels, {}};
  image.pixels.resize(std::size_t{width} * height * channels);
  return image;
}

// ---- PNG (libspng)

struct SpngFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using SpngContext = std::unique_ptr<spng_ctx, SpngFree>;

std::optional<Image> DecodePng(Bytes bytes, ImageLimits limits) {
  SpngContext ctx(spng_ctx_new(0));
  if (!ctx) return std::nullopt;
  // Ancillary chunks cannot take more memory than the input itself could describe.
  spng_set_chunk_limits(ctx.get(), bytes.size(), bytes.size());
  spng_ihdr ihdr;
  if (spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()) ||
      spng_get_ihdr(ctx.get(), &ihdr) || !Allowed(ihdr.width, ihdr.height, limits)) {
    return std::nullopt;
  }
  spng_trns trns;
  bool alpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
               ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ||
               spng_get_trns(ctx.get(), &trns) == 0;
  int format = alpha ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
  Image image = Blank(ihdr.width, ihdr.height, alpha ? 4 : 3);
  if (spng_decode_image(ctx.get(), image.pixels.data(), image.pixels.size(), format,
                        alpha ? SPNG_DECODE_TRNS : 0)) {
    return std::nullopt;
  }
  return image;
}

// ---- JPEG (TurboJPEG)

// A progressive JPEG may repeat or split its scans thousands of times in a few bytes each, and the
// decoder passes over every block of the image for each scan: 33,000 scans took minutes. Real
// encoders use about 10; the work allowed, scans times pixels, keeps the largest image to about
// 15 scans and any decode to about a second. TurboJPEG's own limit (500 scans) stays as well.
constexpr std::uint64_t kJpegScanPixelBudget = 1'000'000'000;

bool IsStandaloneMarker(std::uint8_t marker) {
  return marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8);  // TEM, RSTn, SOI
}

// The number of scans (SOS markers) up to the end of the image or of the bytes.
std::uint64_t JpegScans(Bytes bytes) {
  std::uint64_t scans = 0;
  std::size_t at = 2;  // after SOI
  while (at + 1 < bytes.size()) {
    if (bytes[at] != 0xff) return scans;  // not a marker: broken, the decoder will say so
    const std::uint8_t marker = bytes[at + 1];
    if (marker == 0xff) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xd9) return scans;  // EOI
    at += 2;
    if (IsStandaloneMarker(marker)) continue;
    if (at + 1 >= bytes.size()) return scans;
    at += (std::size_t{bytes[at]} << 8) | bytes[at + 1];
    if (marker != 0xda) continue;
    ++scans;
    // Entropy-coded data up to the next marker; 0xff 0x00 is a stuffed byte, RSTn lies inside.
    while (at + 1 < bytes.size() && !(bytes[at] == 0xff && bytes[at + 1] != 0 &&
                                      !(bytes[at + 1] >= 0xd0 && bytes[at + 1] <= 0xd7)))
      ++at;
  }
  return scans;
}

struct TjFree {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjFree>;

std::optional<Image> DecodeJpeg(Bytes bytes, ImageLimits limits) {
  TjHandle handle(tjInitDecompress());
  int width, height, subsampling, colorspace;
  if (!handle ||
      tjDecompressHeader3(handle.get(), bytes.data(), bytes.size(), &width, &height, &subsampling,
                          &colorspace) != 0 ||
      width < 0 || height < 0 || !Allowed(width, height, limits) ||
      JpegScans(bytes) * std::uint64_t(width) * std::uint64_t(height) > kJpegScanPixelBudget) {
    return std::nullopt;
  }
  // TurboJPEG gives CMYK images only as CMYK.
  bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  Image image = Blank(width, height, cmyk ? 4 : 3);
  // A warning already fails the decode, so stopping at it only saves the rest of the work.
  if (tjDecompress2(handle.get(), bytes.data(), bytes.size(), image.pixels.data(), width, 0, height,
                    cmyk ? TJPF_CMYK : TJPF_RGB, TJFLAG_LIMITSCANS | TJFLAG_STOPONWARNING) != 0) {
    return std::nullopt;
  }
  if (cmyk) {
    // The samples are inverted, as Adobe writes them (255 = no ink); without a colour profile
    // each colour is its ink's complement scaled by the black. Rewritten in place as RGB.
    std::uint8_t* out = image.pixels.data();
    const std::uint8_t* in = image.pixels.data();
    for (std::size_t i = 0, n = std::size_t{image.width} * image.height; i < n; ++i, in += 4) {
      std::uint32_t k = in[3];
      for (int c = 0; c < 3; ++c) *out++ = std::uint8_t((in[c] * k + 127) / 255);
    }
    image.channels = 3;
    image.pixels.resize(std::size_t{image.width} * image.height * 3);
  }
  return image;
}

// ---- TIFF (libtiff) through memory

struct TiffMemory {
  std::vector<std::uint8_t> owned;  // when writing
  Bytes bytes;                      // when reading
  std::uint64_t offset = 0;
  bool writing = false;
  std::uint64_t size() const { return writing ? owned.size() : bytes.size(); }
};

tmsize_t TiffRead(thandle_t h, void* buffer, tmsize_t length) {
  auto* m = static_cast<TiffMemory*>(h);
  if (m->writing || length < 0 || m->offset >= m->bytes.size()) return 0;
  auto n = std::min<std::uint64_t>(length, m->bytes.size() - m->offset);
  std::memcpy(buffer, m->bytes.data() + m->offset, n);
  m->offset += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t TiffWrite(thandle_t h, void* buffer, tmsize_t length) {
  auto* m = static_cast<TiffMemory*>(h);
  if (!m->writing || length < 0) return -1;
  auto end = m->offset + static_cast<std::uint64_t>(length);
  if (end > m->owned.size()) m->owned.resize(end);
  std::memcpy(m->owned.data() + m->offset, buffer, length);
  m->offset = end;
  return length;
}

toff_t TiffSeek(thandle_t h, toff_t offset, int whence) {
  auto* m = static_cast<TiffMemory*>(h);
  std::uint64_t base = whence == SEEK_CUR ? m->offset : whence == SEEK_END ? m->size() : 0;
  m->offset = base + offset;
  return m->offset;
}

int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return static_cast<TiffMemory*>(h)->size(); }
int TiffMap(thandle_t, void**, toff_t*) { return 0; }
void TiffUnmap(thandle_t, void*, toff_t) {}

struct TiffFree {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffFree>;

TiffHandle OpenTiff(TiffMemory& memory, const char* mode) {
  // The tool writes nothing but its reply: libtiff's messages would go to standard error.
  static const bool quiet = [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    return true;
  }();
  (void)quiet;
  return TiffHandle(TIFFClientOpen("clipboard", mode, &memory, TiffRead, TiffWrite, TiffSeek,
                                   TiffClose, TiffSize, TiffMap, TiffUnmap));
}

std::optional<Image> DecodeTiff(Bytes bytes, ImageLimits limits) {
  TiffMemory memory;
  memory.bytes = bytes;
  TiffHandle tiff = OpenTiff(memory, "rm");
  std::uint32_t width = 0, height = 0;
  if (!tiff || !TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) || !Allowed(width, height, limits)) {
    return std::nullopt;
  }
  Image image = Blank(width, height, 4);
  // libtiff fills 32-bit ABGR words; rewritten in place below as R, G, B, A bytes.
  auto* raster = reinterpret_cast<std::uint32_t*>(image.pixels.data());
  if (!TIFFReadRGBAImageOriented(tiff.get(), width, height, raster, ORIENTATION_TOPLEFT, 0)) {
    return std::nullopt;
  }
  // The words carry premultiplied colour, also when the file has straight alpha; images here
  // are straight.
  std::uint8_t* out = image.pixels.data();
  for (std::size_t i = 0, n = std::size_t{width} * height; i < n; ++i, out += 4) {
    std::uint32_t word = raster[i];
    std::uint32_t a = TIFFGetA(word);
    auto straight = [a](std::uint32_t c) {
      return std::uint8_t(a == 255 || a == 0 ? c : std::min(255u, (c * 255 + a / 2) / a));
    };
    out[0] = straight(TIFFGetR(word));
    out[1] = straight(TIFFGetG(word));
    out[2] = straight(TIFFGetB(word));
    out[3] = std::uint8_t(a);
  }
  return image;
}

}  // namespace

std::optional<Image> DecodeImage(std::span<const std::uint8_t> bytes, ImageLimits limits) {
  if (StartsWith(bytes, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'})) {
    return DecodePng(bytes, limits);
  }
  if (StartsWith(bytes, {0xff, 0xd8, 0xff})) return DecodeJpeg(bytes, limits);
  if (StartsWith(bytes, {'I', 'I', 42, 0}) || StartsWith(bytes, {'M', 'M', 0, 42}) ||
      StartsWith(bytes, {'I', 'I', 43, 0}) || StartsWith(bytes, {'M', 'M', 0, 43})) {
    return DecodeTiff(bytes, limits);
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> EncodePng(const Image& image, std::size_t maxBytes) {
  const bool alpha = image.channels == 4;
  const PixelRows rows{image.pixels.data(), image.width, image.height,
                       std::size_t{image.width} * image.channels,
                       alpha ? PixelLayout::kRgba8 : PixelLayout::kRgb8};
  return WritePng(rows, PngFormat{alpha ? PngFormat::Colour::kRgba : PngFormat::Colour::kRgb, 8},
                  maxBytes);
}

std::optional<std::vector<std::uint8_t>> EncodeTiff(const Image& image) {
  TiffMemory memory;
  memory.writing = true;
  {
    TiffHandle tiff = OpenTiff(memory, "w");
    if (!tiff) return std::nullopt;
    TIFF* t = tiff.get();
    std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    std::uint32_t rowBytes = image.width * image.channels;
    if (!TIFFSetField(t, TIFFTAG_IMAGEWIDTH, image.width) ||
        !TIFFSetField(t, TIFFTAG_IMAGELENGTH, image.height) ||
        !TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8) ||
        !TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, image.channels) ||
        !TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) ||
        !TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) ||
        !TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) ||
        !TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0)) ||
        (image.channels == 4 && !TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra))) {
      return std::nullopt;
    }
    for (std::uint32_t row = 0; row < image.height; ++row) {
      auto* line = const_cast<std::uint8_t*>(image.pixels.data() + std::size_t{row} * rowBytes);
      if (TIFFWriteScanline(t, line, row, 0) < 0) return std::nullopt;
    }
    if (!TIFFFlush(t)) return std::nullopt;
  }
  return std::move(memory.owned);
}

}  // namespace orvelle::display_tool
