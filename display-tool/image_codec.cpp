#include "image_codec.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>

#include <spng.h>
#include <tiffio.h>
#include <turbojpeg.h>

#include "image_decoders.h"
#include "png_writer.h"

namespace orvelle::display_tool {

namespace {

using Bytes = std::span<const std::uint8_t>;

bool StartsWith(Bytes bytes, std::initializer_list<std::uint8_t> magic) {
  return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

// Keeps the listed channels of every pixel, in place: a decoder that can only give RGB or RGBA
// hands back the channels its source had.
void KeepChannels(Image& image, std::initializer_list<std::uint32_t> kept) {
  const std::size_t sample = image.bitDepth / 8;
  const std::size_t from = image.channels * sample;
  std::uint8_t* out = image.pixels.data();
  for (std::size_t at = 0; at < image.pixels.size(); at += from) {
    for (std::uint32_t channel : kept) {
      std::memmove(out, image.pixels.data() + at + channel * sample, sample);
      out += sample;
    }
  }
  image.channels = static_cast<std::uint32_t>(kept.size());
  image.pixels.resize(static_cast<std::size_t>(out - image.pixels.data()));
}

// Premultiplied colour made straight; the alpha is each pixel's last sample.
template <typename Sample>
void Unpremultiply(Image& image) {
  constexpr std::uint32_t kMax = std::numeric_limits<Sample>::max();
  const std::size_t count = image.pixels.size() / sizeof(Sample);
  for (std::size_t at = 0; at < count; at += image.channels) {
    Sample pixel[4];
    std::memcpy(pixel, image.pixels.data() + at * sizeof(Sample), image.channels * sizeof(Sample));
    const std::uint32_t a = pixel[image.channels - 1];
    if (a == 0 || a == kMax) continue;
    for (std::uint32_t c = 0; c + 1 < image.channels; ++c) {
      pixel[c] = static_cast<Sample>(
          std::min<std::uint64_t>(kMax, (std::uint64_t{pixel[c]} * kMax + a / 2) / a));
    }
    std::memcpy(image.pixels.data() + at * sizeof(Sample), pixel, image.channels * sizeof(Sample));
  }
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
  const bool transparency = spng_get_trns(ctx.get(), &trns) == 0;
  const bool grey = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE ||
                    ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA;
  const bool alpha = transparency || ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                     ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  const std::uint32_t bitDepth = ihdr.bit_depth == 16 ? 16 : 8;
  Image image;
  int format = 0;
  if (!transparency && ihdr.color_type != SPNG_COLOR_TYPE_INDEXED && ihdr.bit_depth >= 8) {
    // Whole-byte samples as stored: nothing to convert.
    format = SPNG_FMT_PNG;
    image = Blank(ihdr.width, ihdr.height, (grey ? 1 : 3) + (alpha ? 1 : 0), bitDepth);
  } else if (grey && !alpha) {
    format = SPNG_FMT_G8;  // 1, 2 or 4 bits scaled to 8
    image = Blank(ihdr.width, ihdr.height, 1);
  } else {
    // A palette, or a transparent colour to turn into alpha: RGB or RGBA, cut down to grey below.
    // (A 16-bit file lands here only for its transparent colour, so it has alpha.)
    format = !alpha ? SPNG_FMT_RGB8 : bitDepth == 16 ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
    image = Blank(ihdr.width, ihdr.height, alpha ? 4 : 3, bitDepth);
  }
  if (spng_decode_image(ctx.get(), image.pixels.data(), image.pixels.size(), format,
                        transparency ? SPNG_DECODE_TRNS : 0)) {
    return std::nullopt;
  }
  if (image.channels == 4 && grey) KeepChannels(image, {0, 3});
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
  const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  const bool grey = colorspace == TJCS_GRAY;
  Image image = Blank(width, height, cmyk ? 4 : grey ? 1 : 3);
  const int format = cmyk ? TJPF_CMYK : grey ? TJPF_GRAY : TJPF_RGB;
  // A warning (data cut short, a few stray bytes) leaves an image that every viewer shows, the
  // missing part grey; only an error leaves none.
  if (tjDecompress2(handle.get(), bytes.data(), bytes.size(), image.pixels.data(), width, 0, height,
                    format, TJFLAG_LIMITSCANS) != 0 &&
      tjGetErrorCode(handle.get()) != TJERR_WARNING) {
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

// How a TIFF's samples are laid out, as far as the decoder needs to know.
struct TiffLayout {
  std::uint16_t photometric = 0;
  std::uint16_t samples = 1;
  std::uint16_t bits = 1;
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  std::uint16_t extraCount = 0;
  bool grey = false;
  bool alpha = false;
  bool premultiplied = false;
};

TiffLayout ReadTiffLayout(TIFF* tiff) {
  TiffLayout layout;
  std::uint16_t* extraTypes = nullptr;
  if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &layout.photometric)) layout.photometric = 0xffff;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &layout.samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &layout.bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &layout.planar);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &layout.sampleFormat);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &layout.orientation);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &layout.extraCount, &extraTypes);
  layout.grey =
      layout.photometric == PHOTOMETRIC_MINISBLACK || layout.photometric == PHOTOMETRIC_MINISWHITE;
  // Alpha as libtiff's RGBA reader takes it: an extra sample of unspecified meaning counts as
  // premultiplied alpha beside colour, and so does a fourth RGB sample without the tag.
  if (layout.extraCount >= 1 && extraTypes != nullptr) {
    layout.alpha = extraTypes[0] != EXTRASAMPLE_UNSPECIFIED || layout.samples > 3;
    layout.premultiplied = extraTypes[0] != EXTRASAMPLE_UNASSALPHA;
  } else if (layout.photometric == PHOTOMETRIC_RGB && layout.samples == 4) {
    layout.alpha = layout.premultiplied = true;
  }
  return layout;
}

// Grey or RGB of 8 or 16 bits in strips, with or without alpha, read as stored. Nothing for
// every other layout, which libtiff's RGBA reader then reads.
std::optional<Image> ReadTiffSamples(TIFF* tiff, const TiffLayout& layout, std::uint32_t width,
                                     std::uint32_t height, bool& broken) {
  const bool plain =
      layout.photometric == PHOTOMETRIC_MINISBLACK || layout.photometric == PHOTOMETRIC_RGB;
  const std::uint32_t channels = (layout.grey ? 1 : 3) + (layout.alpha ? 1 : 0);
  if (!plain || TIFFIsTiled(tiff) || layout.planar != PLANARCONFIG_CONTIG ||
      layout.sampleFormat != SAMPLEFORMAT_UINT || layout.orientation != ORIENTATION_TOPLEFT ||
      (layout.bits != 8 && layout.bits != 16) || layout.samples != channels ||
      layout.extraCount != (layout.alpha ? 1 : 0)) {
    return std::nullopt;
  }
  Image image = Blank(width, height, channels, layout.bits);
  const std::size_t rowBytes = image.pixels.size() / height;
  if (static_cast<std::uint64_t>(TIFFScanlineSize64(tiff)) != rowBytes) return std::nullopt;
  for (std::uint32_t row = 0; row < height; ++row) {
    if (TIFFReadScanline(tiff, image.pixels.data() + row * rowBytes, row, 0) < 0) {
      broken = true;
      return std::nullopt;
    }
  }
  if (layout.alpha && layout.premultiplied) {
    if (layout.bits == 16) {
      Unpremultiply<std::uint16_t>(image);
    } else {
      Unpremultiply<std::uint8_t>(image);
    }
  }
  return image;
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
  const TiffLayout layout = ReadTiffLayout(tiff.get());
  bool broken = false;
  if (auto image = ReadTiffSamples(tiff.get(), layout, width, height, broken)) return image;
  if (broken) return std::nullopt;
  Image image = Blank(width, height, 4);
  // libtiff fills 32-bit ABGR words; rewritten in place below as R, G, B, A bytes.
  auto* raster = reinterpret_cast<std::uint32_t*>(image.pixels.data());
  if (!TIFFReadRGBAImageOriented(tiff.get(), width, height, raster, ORIENTATION_TOPLEFT, 0)) {
    return std::nullopt;
  }
  std::uint8_t* out = image.pixels.data();
  for (std::size_t i = 0, n = std::size_t{width} * height; i < n; ++i, out += 4) {
    std::uint32_t word = raster[i];
    out[0] = std::uint8_t(TIFFGetR(word));
    out[1] = std::uint8_t(TIFFGetG(word));
    out[2] = std::uint8_t(TIFFGetB(word));
    out[3] = std::uint8_t(TIFFGetA(word));
  }
  // The words carry premultiplied colour, also when the file has straight alpha.
  Unpremultiply<std::uint8_t>(image);
  if (layout.grey) {
    KeepChannels(image, layout.alpha ? std::initializer_list<std::uint32_t>{0, 3}
                                     : std::initializer_list<std::uint32_t>{0});
  } else if (!layout.alpha) {
    KeepChannels(image, {0, 1, 2});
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
  if (StartsWith(bytes, {'G', 'I', 'F', '8'})) return DecodeGif(bytes, limits);
  if (StartsWith(bytes, {'R', 'I', 'F', 'F'}) && bytes.size() >= 12 &&
      std::equal(bytes.begin() + 8, bytes.begin() + 12, "WEBP")) {
    return DecodeWebp(bytes, limits);
  }
  return std::nullopt;
}

namespace {

struct Encoding {
  std::uint32_t channels;
  std::uint32_t bitDepth;
  PixelLayout layout;
  PngFormat png;
};

using Colour = PngFormat::Colour;
constexpr Encoding kEncodings[] = {
    {1, 8, PixelLayout::kGrey8, {Colour::kGrey, 8}},
    {2, 8, PixelLayout::kGreyAlpha8, {Colour::kGreyAlpha, 8}},
    {3, 8, PixelLayout::kRgb8, {Colour::kRgb, 8}},
    {4, 8, PixelLayout::kRgba8, {Colour::kRgba, 8}},
    {1, 16, PixelLayout::kGrey16, {Colour::kGrey, 16}},
    {2, 16, PixelLayout::kGreyAlpha16, {Colour::kGreyAlpha, 16}},
    {3, 16, PixelLayout::kRgb16, {Colour::kRgb, 16}},
    {4, 16, PixelLayout::kRgba16, {Colour::kRgba, 16}},
};

const Encoding* FindEncoding(const Image& image) {
  for (const Encoding& encoding : kEncodings) {
    if (encoding.channels == image.channels && encoding.bitDepth == image.bitDepth) {
      return &encoding;
    }
  }
  return nullptr;
}

std::size_t RowBytes(const Image& image) {
  return std::size_t{image.width} * image.channels * (image.bitDepth / 8);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> EncodePng(const Image& image, std::size_t maxBytes) {
  const Encoding* encoding = FindEncoding(image);
  if (encoding == nullptr || image.pixels.size() != RowBytes(image) * image.height) {
    return std::nullopt;
  }
  const PixelRows rows{image.pixels.data(), image.width, image.height, RowBytes(image),
                       encoding->layout};
  return WritePng(rows, encoding->png, maxBytes);
}

std::optional<std::vector<std::uint8_t>> EncodeTiff(const Image& image) {
  if (FindEncoding(image) == nullptr || image.pixels.size() != RowBytes(image) * image.height) {
    return std::nullopt;
  }
  TiffMemory memory;
  memory.writing = true;
  {
    TiffHandle tiff = OpenTiff(memory, "w");
    if (!tiff) return std::nullopt;
    TIFF* t = tiff.get();
    std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    const bool grey = image.channels <= 2;
    const bool alpha = image.channels % 2 == 0;
    const std::size_t rowBytes = RowBytes(image);
    if (!TIFFSetField(t, TIFFTAG_IMAGEWIDTH, image.width) ||
        !TIFFSetField(t, TIFFTAG_IMAGELENGTH, image.height) ||
        !TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, image.bitDepth) ||
        !TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, image.channels) ||
        !TIFFSetField(t, TIFFTAG_PHOTOMETRIC, grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB) ||
        !TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) ||
        !TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) ||
        !TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0)) ||
        (alpha && !TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra))) {
      return std::nullopt;
    }
    for (std::uint32_t row = 0; row < image.height; ++row) {
      auto* line = const_cast<std::uint8_t*>(image.pixels.data() + row * rowBytes);
      if (TIFFWriteScanline(t, line, row, 0) < 0) return std::nullopt;
    }
    if (!TIFFFlush(t)) return std::nullopt;
  }
  return std::move(memory.owned);
}

}  // namespace orvelle::display_tool
