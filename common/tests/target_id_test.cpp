/*
 * Fixes the text form of display and window target ids and how leniently ParseTargetId reads them.
 * The parsing rows check just a display flag and a number, so whatever follows the colon of a
 * window id has no effect on the result.
 */
#include "target_id.h"

#include <gtest/gtest.h>

namespace orvelle {
namespace {

TEST(TargetId, Formats) {
  EXPECT_EQ(DisplayTargetId(4294967295u), "display:4294967295");
  EXPECT_EQ(WindowTargetId(123, 456), "123:456");
  EXPECT_EQ(WindowTargetId(7, 0), "7:0");
  EXPECT_EQ(WindowTargetId(7, -1), "7:-1");
}

// Text with no leading number gives 0, and the prefix is case-sensitive: "Display:5" is neither a
// display nor a number.
TEST(TargetId, ParsesLeniently) {
  struct Row {
    const char* text;
    bool isDisplay;
    std::uint32_t number;
  } rows[] = {
      {"display:69", true, 69},
      {"display:  +12abc", true, 12},
      {"display:", true, 0},
      {"display:4294967297", true, 1},  // modulo 2^32
      {"display:-1", true, 4294967295u},
      {"123:456", false, 123},
      {"123:wrong-pid", false, 123},
      {"77", false, 77},
      {"", false, 0},
      {"Display:5", false, 0},
      {"\t 9:1", false, 9},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    ParsedTarget t = ParseTargetId(row.text);
    EXPECT_EQ(t.isDisplay, row.isDisplay);
    EXPECT_EQ(t.number, row.number);
  }
}

}  // namespace
}  // namespace orvelle
