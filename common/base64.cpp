#include "base64.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace orvelle {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> MakeDecodeTable() {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}
constexpr auto kDecode = MakeDecodeTable();

// Written here rather than taken from OpenSSL: the display tool is started for every request, and
// loading libcrypto for this alone cost about 1 ms of its start-up. Each 12 bits of input become
// two output characters through one table lookup.
constexpr std::array<char, 8192> MakePairTable() {
  std::array<char, 8192> table{};
  for (std::size_t i = 0; i < 4096; ++i) {
    table[2 * i] = kAlphabet[i >> 6];
    table[2 * i + 1] = kAlphabet[i & 63];
  }
  return table;
}
constexpr auto kPairs = MakePairTable();

void EncodeScalar(const std::uint8_t* in, std::size_t n, char* out) {
  for (; n >= 3; n -= 3, in += 3, out += 4) {
    const std::uint32_t group = std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | in[2];
    std::memcpy(out, &kPairs[2 * (group >> 12)], 2);
    std::memcpy(out + 2, &kPairs[2 * (group & 4095)], 2);
  }
  if (n > 0) {
    const std::uint32_t group =
        std::uint32_t{in[0]} << 16 | (n > 1 ? std::uint32_t{in[1]} << 8 : 0);
    out[0] = kAlphabet[group >> 18];
    out[1] = kAlphabet[(group >> 12) & 63];
    out[2] = n > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    out[3] = '=';
  }
}

#if defined(__x86_64__)
// 24 bytes into 32 characters a step, with AVX2 (the method of Muła and Lemire, "Faster Base64
// Encoding and Decoding Using AVX2 Instructions", 2018). A capture reply carries up to several
// megabytes of Base64: the pair table does about 2.5 GB/s, this about four times that. Debian
// packages no library that does it. Returns how many input bytes it encoded (a multiple of 24);
// the rest is for the scalar loop.
__attribute__((target("avx2"))) std::size_t EncodeAvx2(const std::uint8_t* in, std::size_t n,
                                                       char* out) {
  // Each 128-bit lane holds 12 input bytes (of 16 loaded); every 3 of them are spread over a
  // 32-bit word as bytes 1 0 2 1, which puts the four 6-bit fields where the multiplies below
  // can shift each into a byte of its own.
  const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                          1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  // Offsets from a field's value to its character, by range: 0-25 'A', 26-51 'a', 52-61 '0',
  // 62 '+', 63 '/'.
  const __m256i offsets =
      _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0,  //
                       65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
  std::size_t done = 0;
  // The second load reads 4 bytes past the 24 it uses.
  for (; n - done >= 28; done += 24, out += 32) {
    const __m256i loaded = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done + 12)), 1);
    const __m256i words = _mm256_shuffle_epi8(loaded, spread);
    const __m256i high = _mm256_mulhi_epu16(_mm256_and_si256(words, _mm256_set1_epi32(0x0fc0fc00)),
                                            _mm256_set1_epi32(0x04000040));
    const __m256i low = _mm256_mullo_epi16(_mm256_and_si256(words, _mm256_set1_epi32(0x003f03f0)),
                                           _mm256_set1_epi32(0x01000010));
    const __m256i fields = _mm256_or_si256(high, low);
    // Range index: 0 for 0-25, 1 for 26-51, 2-11 for 52-61, 12 for 62, 13 for 63.
    const __m256i ranges = _mm256_sub_epi8(_mm256_subs_epu8(fields, _mm256_set1_epi8(51)),
                                           _mm256_cmpgt_epi8(fields, _mm256_set1_epi8(25)));
    const __m256i text = _mm256_add_epi8(fields, _mm256_shuffle_epi8(offsets, ranges));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), text);
  }
  return done;
}

bool HasAvx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}
#endif

}  // namespace

void Base64EncodeInto(std::span<const std::uint8_t> bytes, char* out) {
  std::size_t done = 0;
#if defined(__x86_64__)
  if (HasAvx2()) done = EncodeAvx2(bytes.data(), bytes.size(), out);
#endif
  EncodeScalar(bytes.data() + done, bytes.size() - done, out + done / 3 * 4);
}

std::string Base64Encode(std::span<const std::uint8_t> bytes) {
  std::string text(Base64EncodedLength(bytes.size()), '\0');
  Base64EncodeInto(bytes, text.data());
  return text;
}

std::optional<std::vector<std::uint8_t>> Base64DecodeStrict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t group = 0;
    bool last = i + 4 == text.size();
    std::size_t digits = last ? 4 - padding : 4;
    for (std::size_t k = 0; k < 4; ++k) {
      std::int8_t v = k < digits ? kDecode[static_cast<unsigned char>(text[i + k])] : 0;
      if (v < 0) return std::nullopt;
      group = group << 6 | static_cast<std::uint32_t>(v);
    }
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (digits > 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (digits > 3) out.push_back(static_cast<std::uint8_t>(group));
  }
  return out;
}

}  // namespace orvelle
