#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace orvelle {

// One character of UTF-8 text: its code point and the bytes that hold it. A byte that starts no
// valid sequence is a character of its own, U+FFFD unless it is ASCII.
struct Utf8Character {
  char32_t codePoint;
  std::string_view bytes;
};
std::vector<Utf8Character> Utf8Characters(std::string_view utf8);

// The number of UTF-16 code units that UTF-8 text takes: 2 for a character outside the Basic
// Multilingual Plane, 1 otherwise. A byte that starts no valid sequence counts as one unit, as the
// replacement character it would decode to.
std::size_t Utf16Length(std::string_view utf8);

// The text without the white space and line breaks at either end: the characters of Unicode
// categories Zs, Zl and Zp, U+0009 to U+000D and U+0085. Bytes that are no valid UTF-8 are kept.
std::string_view TrimWhitespaceAndNewlines(std::string_view utf8);

}  // namespace orvelle
