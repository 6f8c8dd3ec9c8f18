/*
 * Makes the console's token and checks a request's host, origin and token, each check standing
 * alone.
 */
#include "access_guard.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <cstdio>

namespace orvelle::demo {

std::optional<std::string> NewAccessToken() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
  std::string token;
  for (unsigned char byte : bytes) {
    // Two digits and the terminating null; the zero padding turns 10 into "0a", keeping the token
    // at 32 digits.
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", byte);
    token += digits;
  }
  return token;
}

bool HostAllowed(std::string_view host, int port) {
  return host == "127.0.0.1:" + std::to_string(port);
}

bool OriginAllowed(const std::optional<std::string>& origin, int port) {
  return !origin || *origin == "http://127.0.0.1:" + std::to_string(port);
}

bool TokenMatches(std::string_view given, std::string_view token) {
  // The sizes must match first, because CRYPTO_memcmp reads token.size() bytes from both.
  return given.size() == token.size() &&
         CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

}  // namespace orvelle::demo
