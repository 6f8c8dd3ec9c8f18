/*
 * Checks the encoder and the strict decoder against fixed pairs, then round-trips generated blocks
 * through the encoder that fills a caller's buffer, and last feeds the decoder malformed text. The
 * round trips rely on the decoder, which the fixed pairs check on its own.
 */
#include "base64.h"

#include <gtest/gtest.h>

namespace orvelle {
namespace {

// Only a view: the text must outlive the span.
std::span<const std::uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Base64, EncodesRfc4648Vectors) {
  const char* vectors[][2] = {{"", ""},
                              {"f", "Zg=="},
                              {"fo", "Zm8="},
                              {"foo", "Zm9v"},
                              {"foob", "Zm9vYg=="},
                              {"fooba", "Zm9vYmE="},
                              {"foobar", "Zm9vYmFy"}};
  for (auto& v : vectors) {
    SCOPED_TRACE(v[0]);
    EXPECT_EQ(Base64Encode(Bytes(v[0])), v[1]);
    auto decoded = Base64DecodeStrict(v[1]);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), v[0]);
  }
}

TEST(Base64, EncodeIntoWritesNothingPastTheEnd) {
  // Every size up to a few vector steps (where the vector loop hands over to the scalar tail),
  // large ones and every tail length.
  std::vector<std::size_t> sizes = {3u * (1u << 20), 3u * (1u << 20) + 1, 3u * (1u << 20) + 2,
                                    3u * (1u << 21) + 5};
  for (std::size_t size = 0; size <= 100; ++size) sizes.push_back(size);
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    // The extra '#' is outside the alphabet, so an encoder writing one character too far changes
    // it. For size 4 the buffer is 8 + 1 characters.
    std::string buffer(Base64EncodedLength(size) + 1, '#');
    Base64EncodeInto(data, buffer.data());
    EXPECT_EQ(buffer.back(), '#');
    buffer.pop_back();
    auto decoded = Base64DecodeStrict(buffer);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(*decoded == data);
  }
}

TEST(Base64, StrictDecodingRefusesAnythingOutsideTheAlphabet) {
  // Covers line breaks, spaces, missing or surplus padding, padding before data and the URL-safe
  // characters '-' and '_'.
  for (const char* bad : {"Zm9v\n", "Zm 9v", "Zm9", "Zm9v=", "Z===", "Zg=a",
                          "=Zg=", "Zm9v-_==", "Zm9v\r\nYmFy", "Zg==Zg=="}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Base64DecodeStrict(bad));
  }
}

}  // namespace
}  // namespace orvelle
