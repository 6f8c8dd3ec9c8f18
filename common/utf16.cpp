/*
 * Converts between UTF-8 and UTF-16 and trims white space. Everything that reads UTF-8 steps
 * through it with the decoder of utf8.h and moves on by the bytes each character took, so length,
 * units and trimming agree on ill-formed input. Utf16CodePoints works on UTF-16 units alone and
 * needs no decoder.
 */
#include "utf16.h"

#include "utf8.h"

namespace orvelle {

namespace {

bool IsWhitespaceOrNewline(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::size_t Utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  for (std::size_t at = 0; at < utf8.size();) {
    const Utf8Character character = DecodeUtf8(utf8, at);
    units += character.codePoint >= 0x10000 ? 2 : 1;
    at += character.bytes.size();
  }
  return units;
}

std::u16string Utf16Units(std::string_view utf8) {
  std::u16string units;
  // The byte count is an upper bound: one to three bytes give one unit and four bytes give two, so
  // the string never has to grow.
  units.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    const Utf8Character character = DecodeUtf8(utf8, at);
    at += character.bytes.size();
    if (character.codePoint < 0x10000) {
      units.push_back(static_cast<char16_t>(character.codePoint));
    } else {
      // U+1F600 leaves 0xF600: the upper ten bits, 0x3D, give D83D and the lower ten, 0x200, give
      // DE00.
      const char32_t offset = character.codePoint - 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
    }
  }
  return units;
}

std::string_view TrimWhitespaceAndNewlines(std::string_view utf8) {
  // These point into the caller's text, from the first kept character to just past the last, so
  // inner white space stays and the result lives no longer than that text.
  const char* begin = nullptr;
  const char* end = nullptr;
  for (const Utf8Character& character : Utf8Characters(utf8)) {
    if (IsWhitespaceOrNewline(character.codePoint)) continue;
    if (!begin) begin = character.bytes.data();
    end = character.bytes.data() + character.bytes.size();
  }
  return begin ? std::string_view(begin, end - begin) : std::string_view();
}

std::vector<char32_t> Utf16CodePoints(std::u16string_view units) {
  std::vector<char32_t> points;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t unit = units[i];
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    // A high surrogate without a low one right after it matches neither branch and is dropped; the
    // next unit is then judged on its own.
    if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      points.push_back(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (!high && !low) {
      points.push_back(unit);
    }
  }
  return points;
}

}  // namespace orvelle
