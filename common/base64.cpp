#include "base64.h"

#include <algorithm>
#include <array>

#include <openssl/evp.h>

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

}  // namespace

void Base64EncodeInto(std::span<const std::uint8_t> bytes, char* out) {
  // EVP_EncodeBlock takes an int length and writes a terminator after its text. The body goes
  // straight into out (each terminator lands where the next piece starts); the final group goes
  // through a small buffer so that nothing is written past the caller's end.
  constexpr std::size_t kChunk = 3 * (1 << 20);
  const std::size_t lastGroup = bytes.empty() ? 0 : (bytes.size() - 1) % 3 + 1;
  const std::size_t body = bytes.size() - lastGroup;
  auto* dest = reinterpret_cast<unsigned char*>(out);
  for (std::size_t done = 0; done < body;) {
    const std::size_t n = std::min(kChunk, body - done);
    EVP_EncodeBlock(dest, bytes.data() + done, static_cast<int>(n));
    dest += n / 3 * 4;
    done += n;
  }
  if (lastGroup > 0) {
    unsigned char last[5];
    EVP_EncodeBlock(last, bytes.data() + body, static_cast<int>(lastGroup));
    std::copy(last, last + 4, dest);
  }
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
