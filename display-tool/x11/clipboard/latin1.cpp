/*
 * Converts text between ISO 8859-1 and UTF-8, one character at a time in both directions.
 */
#include "latin1.h"

#include "utf8.h"

namespace orvelle::display_tool::x11 {

std::string Latin1ToUtf8(std::string_view latin1) {
  std::string utf8;
  utf8.reserve(latin1.size());
  for (char ch : latin1) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x80) {
      utf8.push_back(ch);
    } else {
      // Bytes from 0x80 up take two in UTF-8: 0xE9 has top bits 3 and low bits 0x29, giving 0xC3
      // 0xA9.
      utf8.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      utf8.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return utf8;
}

std::string Utf8ToLatin1(std::string_view utf8) {
  std::string latin1;
  latin1.reserve(utf8.size());
  for (const Utf8Character& character : Utf8Characters(utf8)) {
    latin1.push_back(character.valid && character.codePoint <= 0xFF
                         ? static_cast<char>(character.codePoint)
                         : '?');
  }
  return latin1;
}

}  // namespace orvelle::display_tool::x11
