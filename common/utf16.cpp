#include "utf16.h"

namespace orvelle {

namespace {

// The length of the UTF-8 sequence that starts at i, 1 for a byte that starts no valid one.
std::size_t SequenceLength(std::string_view utf8, std::size_t i) {
  const auto lead = static_cast<unsigned char>(utf8[i]);
  std::size_t length = lead < 0x80                   ? 1
                       : lead >= 0xF0 && lead < 0xF5 ? 4
                       : lead >= 0xE0 && lead < 0xF0 ? 3
                       : lead >= 0xC2 && lead < 0xE0 ? 2
                                                     : 1;
  if (i + length > utf8.size()) return 1;
  for (std::size_t k = 1; k < length; ++k)
    if ((static_cast<unsigned char>(utf8[i + k]) & 0xC0) != 0x80) return 1;
  return length;
}

char32_t CodePoint(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (bytes.size() == 1) return lead < 0x80 ? lead : 0xFFFD;
  char32_t value = lead & (0x7F >> bytes.size());
  for (std::size_t k = 1; k < bytes.size(); ++k)
    value = (value << 6) | (static_cast<unsigned char>(bytes[k]) & 0x3F);
  return value;
}

bool IsWhitespaceOrNewline(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::vector<Utf8Character> Utf8Characters(std::string_view utf8) {
  std::vector<Utf8Character> characters;
  for (std::size_t i = 0; i < utf8.size();) {
    std::string_view bytes = utf8.substr(i, SequenceLength(utf8, i));
    characters.push_back({CodePoint(bytes), bytes});
    i += bytes.size();
  }
  return characters;
}

std::size_t Utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  for (const Utf8Character& character : Utf8Characters(utf8))
    units += character.bytes.size() == 4 ? 2 : 1;
  return units;
}

std::string_view TrimWhitespaceAndNewlines(std::string_view utf8) {
  const char* begin = nullptr;
  const char* end = nullptr;
  for (const Utf8Character& character : Utf8Characters(utf8)) {
    if (IsWhitespaceOrNewline(character.codePoint)) continue;
    if (!begin) begin = character.bytes.data();
    end = character.bytes.data() + character.bytes.size();
  }
  return begin ? std::string_view(begin, end - begin) : std::string_view();
}

}  // namespace orvelle
