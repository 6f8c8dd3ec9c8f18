/*
 * Decodes UTF-8 one character at a time, with the lead byte choosing the length and the allowed
 * range of the second byte. The other two functions loop over DecodeUtf8 and advance by the bytes
 * it took, which is at least one, so they always end. The returned views point into the caller's
 * text, which must outlive them.
 */
#include "utf8.h"

namespace orvelle {

Utf8Character DecodeUtf8(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const Utf8Character invalid{0xFFFD, text.substr(at, 1), false};
  if (lead < 0x80) return {lead, text.substr(at, 1), true};
  std::size_t length;
  char32_t code;
  // The second byte's range rules out overlong forms, surrogates and code points past U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  // C0 and C1 could only start overlong forms, so they end up as invalid, like stray continuation
  // bytes and F5 upwards.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return invalid;
  }
  if (text.size() - at < length) return invalid;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    // Gives up only the lead byte, so the caller resumes at the next one: C3 C3 A9 is one U+FFFD
    // and then U+00E9.
    if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return invalid;
    // E2 82 AC: 0x02 becomes 0x82, then 0x20AC.
    code = (code << 6) | (next & 0x3F);
  }
  return {code, text.substr(at, length), true};
}

std::vector<Utf8Character> Utf8Characters(std::string_view text) {
  std::vector<Utf8Character> characters;
  for (std::size_t at = 0; at < text.size();) {
    characters.push_back(DecodeUtf8(text, at));
    at += characters.back().bytes.size();
  }
  return characters;
}

bool IsValidUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Character character = DecodeUtf8(text, at);
    if (!character.valid) return false;
    at += character.bytes.size();
  }
  return true;
}

}  // namespace orvelle
