// PNG written on libdeflate instead of through libpng: libdeflate's one-shot compressor at its
// fastest level, fed rows whose filters are chosen with libpng's own heuristic. The container is
// small enough to write by hand: signature, IHDR, one IDAT, IEND.

#include "png_writer.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "png_filters.h"

namespace orvelle {
namespace {

// Level 1 is the fastest; higher levels cost far more time than the few per cent they save on
// screen content.
constexpr int kCompressionLevel = 1;

struct CompressorFreer {
  void operator()(libdeflate_compressor* compressor) const {
    libdeflate_free_compressor(compressor);
  }
};

// A compressor holds about a megabyte of tables; each thread keeps its own.
libdeflate_compressor* ThreadCompressor() {
  thread_local std::unique_ptr<libdeflate_compressor, CompressorFreer> compressor(
      libdeflate_alloc_compressor(kCompressionLevel));
  return compressor.get();
}

void PutBigEndian32(std::uint8_t* out, std::uint32_t value) {
  out[0] = static_cast<std::uint8_t>(value >> 24);
  out[1] = static_cast<std::uint8_t>(value >> 16);
  out[2] = static_cast<std::uint8_t>(value >> 8);
  out[3] = static_cast<std::uint8_t>(value);
}

// Appends a chunk whose data already sits at out + 8: fills in length and type before it and the
// CRC (over type and data) after it. Returns the chunk's whole size.
std::size_t FinishChunk(std::uint8_t* out, const char (&type)[5], std::size_t length) {
  PutBigEndian32(out, static_cast<std::uint32_t>(length));
  std::memcpy(out + 4, type, 4);
  PutBigEndian32(out + 8 + length,
                 static_cast<std::uint32_t>(libdeflate_crc32(0, out + 4, length + 4)));
  return length + 12;
}

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::size_t kChunkOverhead = 12;
constexpr std::size_t kHeaderDataSize = 13;
constexpr std::size_t kWriteAhead = 64;
constexpr std::size_t kFixedSize =
    kSignature.size() + kChunkOverhead + kHeaderDataSize + kChunkOverhead + kChunkOverhead;

void BgrxToRgb(const std::uint8_t* bgrx, std::uint32_t width, std::uint8_t* rgb) {
  for (std::uint32_t x = 0; x < width; ++x, bgrx += 4, rgb += 3) {
    rgb[0] = bgrx[2];
    rgb[1] = bgrx[1];
    rgb[2] = bgrx[0];
  }
}

template <int kBytesPerPixel>
void Copy(const std::uint8_t* source, std::uint32_t width, std::uint8_t* samples) {
  std::memcpy(samples, source, std::size_t{width} * kBytesPerPixel);
}

// PNG stores 16-bit samples most significant byte first.
template <int kSamplesPerPixel>
void BigEndian16(const std::uint8_t* source, std::uint32_t width, std::uint8_t* samples) {
  const std::size_t bytes = std::size_t{width} * kSamplesPerPixel * 2;
  if constexpr (std::endian::native == std::endian::big) {
    std::memcpy(samples, source, bytes);
  } else {
    for (std::size_t i = 0; i < bytes; i += 2) {
      samples[i] = source[i + 1];
      samples[i + 1] = source[i];
    }
  }
}

// How one layout gives one format: the source's bytes per pixel, the file's, and the row
// conversion between them.
struct Conversion {
  PixelLayout layout;
  PngFormat::Colour colour;
  int bitDepth;
  std::uint8_t colourType;  // IHDR's
  int sourceBytes;
  int fileBytes;
  RowConverter convert;
};

using Colour = PngFormat::Colour;
constexpr Conversion kConversions[] = {
    {PixelLayout::kBgrx8, Colour::kRgb, 8, 2, 4, 3, BgrxToRgb},
    {PixelLayout::kGrey8, Colour::kGrey, 8, 0, 1, 1, Copy<1>},
    {PixelLayout::kGreyAlpha8, Colour::kGreyAlpha, 8, 4, 2, 2, Copy<2>},
    {PixelLayout::kRgb8, Colour::kRgb, 8, 2, 3, 3, Copy<3>},
    {PixelLayout::kRgba8, Colour::kRgba, 8, 6, 4, 4, Copy<4>},
    {PixelLayout::kGrey16, Colour::kGrey, 16, 0, 2, 2, BigEndian16<1>},
    {PixelLayout::kGreyAlpha16, Colour::kGreyAlpha, 16, 4, 4, 4, BigEndian16<2>},
    {PixelLayout::kRgb16, Colour::kRgb, 16, 2, 6, 6, BigEndian16<3>},
    {PixelLayout::kRgba16, Colour::kRgba, 16, 6, 8, 8, BigEndian16<4>},
};

const Conversion* FindConversion(PixelLayout layout, PngFormat format) {
  for (const Conversion& conversion : kConversions) {
    if (conversion.layout == layout && conversion.colour == format.colour &&
        conversion.bitDepth == format.bitDepth) {
      return &conversion;
    }
  }
  return nullptr;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> WritePng(const PixelRows& rows, PngFormat format,
                                                  std::size_t maxBytes) {
  const Conversion* conversion = FindConversion(rows.layout, format);
  libdeflate_compressor* compressor = ThreadCompressor();
  // PNG allows sides up to 2^31 - 1; rows of a side past 2^24 would not fit the filter's ints.
  if (conversion == nullptr || compressor == nullptr || rows.pixels == nullptr || rows.width == 0 ||
      rows.height == 0 || rows.width > (1u << 24) || rows.height > 0x7fffffffu ||
      rows.stride < std::size_t{rows.width} * conversion->sourceBytes || maxBytes <= kFixedSize) {
    return std::nullopt;
  }
  std::size_t filteredSize = 0;
  std::unique_ptr<std::uint8_t[]> filtered =
      FilterRowsForPng(rows, conversion->fileBytes, conversion->convert, filteredSize);
  if (!filtered) return std::nullopt;

  // Compression stops once the file would pass maxBytes (a little later: libdeflate writes a few
  // bytes ahead, so a buffer of exactly the right size could refuse a file that fits).
  const std::size_t cap = maxBytes - kFixedSize;
  const std::size_t room = std::min(
      libdeflate_zlib_compress_bound(compressor, filteredSize),
      cap > std::numeric_limits<std::size_t>::max() - kWriteAhead ? cap : cap + kWriteAhead);
  // Uninitialised on purpose: only the pages the compressor writes become resident.
  std::unique_ptr<std::uint8_t[]> out(new (std::nothrow) std::uint8_t[kFixedSize + room]);
  if (!out) return std::nullopt;

  std::uint8_t* at = out.get();
  std::memcpy(at, kSignature.data(), kSignature.size());
  at += kSignature.size();
  std::uint8_t* header = at + 8;
  PutBigEndian32(header, rows.width);
  PutBigEndian32(header + 4, rows.height);
  header[8] = static_cast<std::uint8_t>(conversion->bitDepth);
  header[9] = conversion->colourType;
  header[10] = 0;  // deflate
  header[11] = 0;  // adaptive filtering
  header[12] = 0;  // not interlaced
  at += FinishChunk(at, "IHDR", kHeaderDataSize);

  const std::size_t compressed =
      libdeflate_zlib_compress(compressor, filtered.get(), filteredSize, at + 8, room);
  filtered.reset();
  if (compressed == 0) return std::nullopt;
  at += FinishChunk(at, "IDAT", compressed);
  at += FinishChunk(at, "IEND", 0);
  if (static_cast<std::size_t>(at - out.get()) > maxBytes) return std::nullopt;
  return std::vector<std::uint8_t>(out.get(), at);
}

}  // namespace orvelle
