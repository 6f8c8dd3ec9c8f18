/*
 * Checks the conversions between UTF-8 and UTF-16 and the trimming of white space, with tables of
 * named rows. Length and units are tested on ill-formed input as well as on good text, and the
 * units test also compares the two functions with each other. The opposite direction starts from
 * UTF-16 and covers surrogates that have no partner. The trimming rows check which characters
 * count as white space and that kept bytes come back unchanged.
 */
#include "utf16.h"

#include <gtest/gtest.h>

namespace orvelle {
namespace {

// Some literals are split in two because a hex escape takes in every hex digit after it: "\xFFa"
// would be a single escape, too large for a char.
TEST(Utf16Length, CountsCodeUnits) {
  struct Row {
    const char* name;
    std::string_view text;
    std::size_t units;
  } rows[] = {
      {"empty", "", 0},
      {"ascii", "hello", 5},
      {"two-byte", "é", 1},
      {"three-byte", "€中", 2},
      {"astral is a surrogate pair", "😀", 2},
      {"mixed", "é€😀中", 5},
      {"stray continuation byte", "\x80", 1},
      {"truncated sequence", "\xE2\x82", 2},
      {"invalid lead",
       "\xFF"
       "a",
       2},
      // Ill-formed sequences count a unit per byte, as the U+FFFD each byte decodes to.
      {"encoded surrogate", "\xED\xA0\x80", 3},
      {"overlong form", "\xE0\x80\xA0", 3},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Utf16Length(row.text), row.units);
  }
}

// The largest code point shows both surrogates at their limit: 0x10FFFF - 0x10000 is 0xFFFFF,
// twenty one-bits, which split into DBFF and DFFF.
TEST(Utf16Units, PairsSurrogatesAndReplacesIllFormedBytes) {
  struct Row {
    const char* name;
    std::string_view text;
    std::u16string units;
  } rows[] = {
      {"empty", "", u""},
      {"ascii and two bytes", "a\xC3\xA9", u"a\u00E9"},
      {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
      {"astral is a surrogate pair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
      {"largest code point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
      {"truncated sequence",
       "\xE2\x82"
       "a",
       u"\uFFFD\uFFFDa"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Utf16Units(row.text), row.units);
    // Utf16Length counts without building the string, so its own loop must agree with the
    // conversion.
    EXPECT_EQ(Utf16Length(row.text), row.units.size());
  }
}

TEST(Utf16CodePoints, JoinsPairsAndLeavesOutUnpairedSurrogates) {
  struct Row {
    const char* name;
    std::u16string units;
    std::u32string points;
  } rows[] = {
      {"empty", u"", U""},
      {"basic plane", u"a\u00E9\u20AC", U"a\u00E9\u20AC"},
      {"a pair is one code point",
       u"\xD834\xDD1E"
       u"!",
       U"\U0001D11E!"},
      {"a lone high surrogate at the end", u"a\xD834", U"a"},
      {"a lone low surrogate",
       u"\xDD1E"
       u"b",
       U"b"},
      {"two high surrogates, then a pair", u"\xD834\xD834\xDD1E", U"\U0001D11E"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<char32_t> points = Utf16CodePoints(row.units);
    EXPECT_EQ(std::u32string(points.begin(), points.end()), row.points);
  }
}

// U+200A (E2 80 8A) is trimmed while its neighbour U+200B (E2 80 8B) stays, which fixes the upper
// end of that range of spaces.
TEST(TrimWhitespaceAndNewlines, TrimsSpacesAndLineBreaksAtBothEndsOnly) {
  struct Row {
    const char* name;
    std::string_view text;
    std::string_view trimmed;
  } rows[] = {
      {"empty", "", ""},
      {"only spaces and line breaks", " \t\r\n\v\f ", ""},
      {"leading spaces, trailing line break", "  hello\n", "hello"},
      {"inner white space stays", "a \n b", "a \n b"},
      {"next line U+0085", "\xC2\x85x\xC2\x85", "x"},
      {"no-break space and ideographic space", "\xC2\xA0x\xE3\x80\x80", "x"},
      {"line and paragraph separators", "\xE2\x80\xA8x\xE2\x80\xA9", "x"},
      {"en quad to hair space, narrow no-break", "\xE2\x80\x80\xE2\x80\x8Ax\xE2\x80\xAF", "x"},
      // Format characters are not white space.
      {"zero width space stays", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
      {"byte order mark stays", "x\xEF\xBB\xBF", "x\xEF\xBB\xBF"},
      {"astral text", " \xF0\x9F\x98\x80 ", "\xF0\x9F\x98\x80"},
      {"invalid byte is kept", " \xFF ", "\xFF"},
      // An overlong form of a space is no space; its bytes are kept.
      {"overlong space is kept", "\xE0\x80\xA0x", "\xE0\x80\xA0x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Views compare by content, so the view without a data pointer that all-white-space text gives
    // equals "".
    EXPECT_EQ(TrimWhitespaceAndNewlines(row.text), row.trimmed);
  }
}

}  // namespace
}  // namespace orvelle
