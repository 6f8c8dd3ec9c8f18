#pragma once
// The one UTF-8 decoder. Well-formed means what Unicode allows: the shortest form, no surrogates,
// nothing above U+10FFFF. A byte that starts no well-formed sequence is a character of its own,
// the replacement character U+FFFD, so every caller counts and replaces ill-formed input alike:
// one U+FFFD per byte (a truncated three-byte sequence is two of them).

#include <cstddef>
#include <string_view>
#include <vector>

namespace orvelle {

struct Utf8Character {
  char32_t codePoint;      // U+FFFD when not valid
  std::string_view bytes;  // what it takes of the text: 1 to 4 bytes, one when not valid
  bool valid;
};

// The character that starts at text[at]; at < text.size().
Utf8Character DecodeUtf8(std::string_view text, std::size_t at);

// Every character of the text, in order; their bytes put together are the text.
std::vector<Utf8Character> Utf8Characters(std::string_view text);

// Whether all of the text is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

}  // namespace orvelle
