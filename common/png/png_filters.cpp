#include "png_filters.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

namespace orvelle {
namespace {

// GCC/Clang vector types (SSE2 on x86-64, NEON on Arm, no per-target code): sixteen samples at a
// time; Paeth's predictor needs 16-bit lanes and is computed in two halves.
using Bytes = std::uint8_t __attribute__((vector_size(16)));
using HalfBytes = std::uint8_t __attribute__((vector_size(8)));
using Words = std::int16_t __attribute__((vector_size(16)));
using Sums = std::uint16_t __attribute__((vector_size(16)));

constexpr int kLanes = 16;
// Residual magnitudes are at most 128 and each lane of Sums takes two per vector, so 16-bit lane
// sums stay exact for this many vectors.
constexpr int kVectorsPerFlush = 65535 / 256;

enum Filter : std::uint8_t { kSub = 1, kUp = 2, kPaeth = 4 };

template <typename Vector>
Vector Load(const std::uint8_t* at) {
  Vector value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

void Store(std::uint8_t* at, Bytes value) { std::memcpy(at, &value, sizeof value); }

Words Abs(Words value) { return value < 0 ? -value : value; }

// With p = a + b - c: p - a = b - c, p - b = a - c, p - c = (b - c) + (a - c).
HalfBytes PaethPredictor(const std::uint8_t* row, const std::uint8_t* above, int pixel) {
  const Words a = __builtin_convertvector(Load<HalfBytes>(row - pixel), Words);
  const Words b = __builtin_convertvector(Load<HalfBytes>(above), Words);
  const Words c = __builtin_convertvector(Load<HalfBytes>(above - pixel), Words);
  const Words towardA = b - c;
  const Words towardB = a - c;
  const Words pa = Abs(towardA);
  const Words pb = Abs(towardB);
  const Words pc = Abs(towardA + towardB);
  const Words predictor = ((pa <= pb) & (pa <= pc)) ? a : (pb <= pc ? b : c);
  return __builtin_convertvector(predictor, HalfBytes);
}

// Residuals of kLanes samples starting at `row`; `above` is the same position in the previous
// row. Both rows have `pixel` (bytes per pixel) readable bytes before them (zeros: "no pixel" to
// the left).
template <Filter kFilter>
Bytes Residual(const std::uint8_t* row, const std::uint8_t* above, int pixel) {
  const Bytes x = Load<Bytes>(row);
  if constexpr (kFilter == kSub) {
    return x - Load<Bytes>(row - pixel);
  } else if constexpr (kFilter == kUp) {
    return x - Load<Bytes>(above);
  } else {
    return x - __builtin_shufflevector(PaethPredictor(row, above, pixel),
                                       PaethPredictor(row + kLanes / 2, above + kLanes / 2, pixel),
                                       0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  }
}

// |residual| read as a signed byte, which is what libpng's heuristic sums, added up in pairs of
// neighbouring lanes.
Sums PairedMagnitudes(Bytes residual) {
  const Bytes negated = -residual;
  const Sums pairs = reinterpret_cast<Sums>(residual < negated ? residual : negated);
  return (pairs & 0xff) + (pairs >> 8);
}

std::uint64_t Total(Sums sums) {
  std::uint64_t total = 0;
  for (int i = 0; i < kLanes / 2; ++i) total += sums[i];
  return total;
}

constexpr Filter kCandidates[] = {kSub, kUp, kPaeth};
constexpr int kCandidateCount = std::size(kCandidates);

// Residuals of one row under each candidate filter, and the one libpng's heuristic picks: the
// smallest sum of magnitudes. (None is never the smallest on screen content, so it is not tried.)
class RowFilter {
 public:
  RowFilter(int length, int pixel) : length_(length), pixel_(pixel), stride_(length + kLanes) {
    residuals_.reset(new (std::nothrow) std::uint8_t[kCandidateCount * stride_]);
  }
  bool ok() const { return residuals_ != nullptr; }

  // `row` and `above` have a pixel of readable zeros before them and kLanes readable zeros after
  // them; the lanes past the row's end are left out of the sums.
  void write(const std::uint8_t* row, const std::uint8_t* above, std::uint8_t* out) {
    std::uint64_t totals[kCandidateCount] = {};
    Sums sums[kCandidateCount] = {};
    int pending = 0;
    for (int i = 0; i < length_; i += kLanes) {
      constexpr Bytes kLaneIndex = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
      const Bytes valid = kLaneIndex < static_cast<std::uint8_t>(std::min(length_ - i, kLanes));
      const Bytes residuals[kCandidateCount] = {
          Residual<kSub>(row + i, above + i, pixel_),
          Residual<kUp>(row + i, above + i, pixel_),
          Residual<kPaeth>(row + i, above + i, pixel_),
      };
      for (int f = 0; f < kCandidateCount; ++f) {
        Store(residuals_.get() + f * stride_ + i, residuals[f]);
        sums[f] += PairedMagnitudes(residuals[f] & valid);
      }
      if (++pending == kVectorsPerFlush) {
        for (int f = 0; f < kCandidateCount; ++f) totals[f] += Total(sums[f]);
        std::fill(std::begin(sums), std::end(sums), Sums{});
        pending = 0;
      }
    }
    for (int f = 0; f < kCandidateCount; ++f) totals[f] += Total(sums[f]);
    const int best = std::min_element(std::begin(totals), std::end(totals)) - std::begin(totals);
    out[0] = kCandidates[best];
    std::memcpy(out + 1, residuals_.get() + best * stride_, length_);
  }

 private:
  int length_;
  int pixel_;
  std::size_t stride_;
  std::unique_ptr<std::uint8_t[]> residuals_;
};

}  // namespace

std::unique_ptr<std::uint8_t[]> FilterRowsForPng(const PixelRows& rows, int bytesPerPixel,
                                                 RowConverter convert, std::size_t& size) {
  const int length = static_cast<int>(rows.width) * bytesPerPixel;
  const std::size_t scanline = static_cast<std::size_t>(length) + 1;
  size = scanline * rows.height;
  // Uninitialised on purpose: every byte is written.
  std::unique_ptr<std::uint8_t[]> out(new (std::nothrow) std::uint8_t[size]);
  // Two rows of samples with a vector of zeros before (the left neighbours of the first pixel)
  // and after (what the last vector reads beyond the row). The row above the first is all zeros.
  const std::size_t padded = static_cast<std::size_t>(length) + 2 * kLanes;
  std::unique_ptr<std::uint8_t[]> buffers(new (std::nothrow) std::uint8_t[2 * padded]());
  RowFilter filter(length, bytesPerPixel);
  if (!out || !buffers || !filter.ok()) return nullptr;
  std::uint8_t* row = buffers.get() + kLanes;
  std::uint8_t* above = buffers.get() + padded + kLanes;
  for (std::uint32_t y = 0; y < rows.height; ++y) {
    convert(rows.pixels + y * rows.stride, rows.width, row);
    filter.write(row, above, out.get() + y * scanline);
    std::swap(row, above);
  }
  return out;
}

}  // namespace orvelle
