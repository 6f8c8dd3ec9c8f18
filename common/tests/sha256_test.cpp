/*
 * Checks Sha256Hex against the well-known SHA-256 digests of empty input and of "abc", written as
 * lower-case hex.
 */
#include "sha256.h"

#include <gtest/gtest.h>

namespace orvelle {
namespace {

TEST(Sha256Hex, KnownDigests) {
  std::string abc = "abc";
  EXPECT_EQ(Sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex({reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()}),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace orvelle
