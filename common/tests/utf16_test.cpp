#include "utf16.h"

#include <gtest/gtest.h>

namespace orvelle {
namespace {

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
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Utf16Length(row.text), row.units);
  }
}

}  // namespace
}  // namespace orvelle
