// PNG written here on libdeflate instead of through libpng: on a 1080p desktop libpng at its
// default level spends ~84 ms, nearly all of it in zlib's deflate. libdeflate's one-shot compressor
// at its fastest level, fed rows whose filters are chosen with libpng's own heuristic, makes a file
// within a few per cent of libpng's in about a third of the time (bench/window-helper measures
// both on the same frame). The container is small enough to
// write by hand: signature, IHDR, one IDAT, IEND.

#include <libdeflate.h>

#include <array>
#include <cstring>
#include <memory>
#include <new>

#include "image_encoding.h"
#include "png_filters.h"

namespace orvelle::window_helper {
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

}  // namespace

std::optional<std::vector<std::uint8_t>> EncodePng(const ImageView& image) {
  libdeflate_compressor* compressor = ThreadCompressor();
  if (compressor == nullptr || image.pixels == nullptr || image.width <= 0 || image.height <= 0 ||
      image.stride < static_cast<std::size_t>(image.width) * 4) {
    return std::nullopt;
  }
  std::size_t filteredSize = 0;
  std::unique_ptr<std::uint8_t[]> filtered = FilterRowsForPng(image, filteredSize);
  if (!filtered) return std::nullopt;

  const std::size_t bound = libdeflate_zlib_compress_bound(compressor, filteredSize);
  const std::size_t headerSize = kSignature.size() + kChunkOverhead + kHeaderDataSize;
  const std::size_t maxSize = headerSize + kChunkOverhead + bound + kChunkOverhead;
  // Uninitialised on purpose: only the pages the compressor writes become resident.
  std::unique_ptr<std::uint8_t[]> out(new (std::nothrow) std::uint8_t[maxSize]);
  if (!out) return std::nullopt;

  std::uint8_t* at = out.get();
  std::memcpy(at, kSignature.data(), kSignature.size());
  at += kSignature.size();
  std::uint8_t* header = at + 8;
  PutBigEndian32(header, static_cast<std::uint32_t>(image.width));
  PutBigEndian32(header + 4, static_cast<std::uint32_t>(image.height));
  header[8] = 8;   // bits per sample
  header[9] = 2;   // truecolour
  header[10] = 0;  // deflate
  header[11] = 0;  // adaptive filtering
  header[12] = 0;  // not interlaced
  at += FinishChunk(at, "IHDR", kHeaderDataSize);

  const std::size_t compressed =
      libdeflate_zlib_compress(compressor, filtered.get(), filteredSize, at + 8, bound);
  filtered.reset();
  if (compressed == 0) return std::nullopt;
  at += FinishChunk(at, "IDAT", compressed);
  at += FinishChunk(at, "IEND", 0);
  return std::vector<std::uint8_t>(out.get(), at);
}

}  // namespace orvelle::window_helper
