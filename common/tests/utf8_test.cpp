/*
 * Checks the UTF-8 decoder at the edges of each sequence length and on ill-formed input. Each row
 * lists the characters expected from a text. The loop reduces the decoder's output to comparable
 * values, joins the bytes again and compares both with the row. The expected result of IsValidUtf8
 * is derived from the same list, so one table covers both functions.
 */
#include "utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvelle {
namespace {

// What one character decodes to: its code point and how many bytes it took.
struct Decoded {
  char32_t codePoint;
  std::size_t length;
  bool valid;
  // Lets gtest compare whole vectors of these with EXPECT_EQ.
  bool operator==(const Decoded&) const = default;
};

// The result for one ill-formed byte. A U+FFFD really present in the text has the same code point
// but length 3 and valid set, so those two fields tell them apart.
constexpr Decoded kBad{0xFFFD, 1, false};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of Decoded. A
// failure then shows U+20AC/3 rather than raw bytes.
void PrintTo(const Decoded& d, std::ostream* out) {
  *out << "U+" << std::hex << std::uppercase << static_cast<unsigned>(d.codePoint) << "/"
       << d.length << (d.valid ? "" : " (invalid)");
}

// A broken sequence must not swallow what follows it: E2 82 41 is two bad bytes and then 'A'. F4
// 90 80 80 would be U+110000, one past the last code point, so all four bytes are bad.
TEST(DecodeUtf8, TakesWellFormedCharactersAndEachIllFormedByteAlone) {
  struct Row {
    const char* name;
    std::string_view text;
    std::vector<Decoded> characters;
  } rows[] = {
      {"empty", "", {}},
      {"ascii", "Az", {{'A', 1, true}, {'z', 1, true}}},
      {"nul is a character", std::string_view("\0", 1), {{0, 1, true}}},
      {"two bytes", "\xC3\xA9", {{0xE9, 2, true}}},
      {"three bytes", "\xE2\x82\xAC", {{0x20AC, 3, true}}},
      {"four bytes", "\xF0\x9F\x98\x80", {{0x1F600, 4, true}}},
      {"smallest of each length",
       "\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80",
       {{0x80, 2, true}, {0x800, 3, true}, {0x10000, 4, true}}},
      {"largest of each length",
       "\x7F\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF",
       {{0x7F, 1, true}, {0x7FF, 2, true}, {0xFFFF, 3, true}, {0x10FFFF, 4, true}}},
      {"either side of the surrogates",
       "\xED\x9F\xBF\xEE\x80\x80",
       {{0xD7FF, 3, true}, {0xE000, 3, true}}},
      {"an encoded U+FFFD is valid", "\xEF\xBF\xBD", {{0xFFFD, 3, true}}},
      {"overlong two bytes", "\xC0\x80", {kBad, kBad}},
      {"overlong two bytes, largest", "\xC1\xBF", {kBad, kBad}},
      {"overlong three bytes", "\xE0\x80\x80", {kBad, kBad, kBad}},
      {"overlong three bytes of a space", "\xE0\x80\xA0", {kBad, kBad, kBad}},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", {kBad, kBad, kBad, kBad}},
      {"first surrogate", "\xED\xA0\x80", {kBad, kBad, kBad}},
      {"last surrogate", "\xED\xBF\xBF", {kBad, kBad, kBad}},
      {"past U+10FFFF", "\xF4\x90\x80\x80", {kBad, kBad, kBad, kBad}},
      {"lead past F4", "\xF5\x80\x80\x80", {kBad, kBad, kBad, kBad}},
      {"bytes never used", "\xFE\xFF", {kBad, kBad}},
      {"stray continuation byte",
       "\x80"
       "a",
       {kBad, {'a', 1, true}}},
      {"truncated at the end", "\xE2\x82", {kBad, kBad}},
      {"truncated four bytes", "\xF0\x9F\x98", {kBad, kBad, kBad}},
      {"truncated before ascii",
       "\xE2\x82"
       "A",
       {kBad, kBad, {'A', 1, true}}},
      {"lead before another lead", "\xC3\xC3\xA9", {kBad, {0xE9, 2, true}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<Decoded> decoded;
    std::string joined;
    for (const Utf8Character& c : Utf8Characters(row.text)) {
      decoded.push_back({c.codePoint, c.bytes.size(), c.valid});
      joined += c.bytes;
    }
    EXPECT_EQ(decoded, row.characters);
    // No byte may be lost, repeated or replaced, not even an ill-formed one.
    EXPECT_EQ(joined, row.text);
    // Starts as true, so empty text counts as valid.
    bool allValid = true;
    for (const Decoded& d : row.characters) allValid = allValid && d.valid;
    EXPECT_EQ(IsValidUtf8(row.text), allValid);
  }
}

}  // namespace
}  // namespace orvelle
