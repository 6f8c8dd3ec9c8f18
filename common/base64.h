#pragma once
// Standard Base64 (RFC 4648): padded, no line breaks.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvelle {

constexpr std::size_t Base64EncodedLength(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

// Writes exactly Base64EncodedLength(bytes.size()) characters to out, with no terminator. For
// callers that place the text straight into a larger buffer (a multi-megabyte reply line).
void Base64EncodeInto(std::span<const std::uint8_t> bytes, char* out);

std::string Base64Encode(std::span<const std::uint8_t> bytes);

// Strict decoding: the length must be a multiple of four and every character must be in the
// alphabet, with '=' only as one or two final padding characters. White space and line breaks are
// refused like any other foreign character.
std::optional<std::vector<std::uint8_t>> Base64DecodeStrict(std::string_view text);

}  // namespace orvelle
