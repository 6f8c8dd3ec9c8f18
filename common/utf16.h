#pragma once
// UTF-16 lengths and units of UTF-8 text, the code points of UTF-16 text, and trimming; decoded
// by utf8.h, so a byte that starts no well-formed sequence is one U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvelle {

// The number of UTF-16 code units that UTF-8 text takes: 2 for a character outside the Basic
// Multilingual Plane, 1 otherwise (an ill-formed byte, as the U+FFFD it decodes to, included).
std::size_t Utf16Length(std::string_view utf8);

// The text's UTF-16 code units.
std::u16string Utf16Units(std::string_view utf8);

// The code points of UTF-16 text; a surrogate pair is one, and an unpaired surrogate names no
// character and is left out.
std::vector<char32_t> Utf16CodePoints(std::u16string_view units);

// The text without the white space and line breaks at either end: the characters of Unicode
// categories Zs, Zl and Zp, U+0009 to U+000D and U+0085. Bytes that are no valid UTF-8 are kept.
std::string_view TrimWhitespaceAndNewlines(std::string_view utf8);

}  // namespace orvelle
