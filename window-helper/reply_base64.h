#pragma once
// Base64 of a reply's image, in pieces side by side on the encoders' strip threads, which are idle
// while a reply is written: a full-screen picture's text is one or several megabytes.

#include <cstdint>
#include <span>

namespace orvelle::window_helper {

// Writes exactly Base64EncodedLength(bytes.size()) characters to out, the same text as
// Base64EncodeInto.
void Base64EncodeOnStrips(std::span<const std::uint8_t> bytes, char* out);

}  // namespace orvelle::window_helper
