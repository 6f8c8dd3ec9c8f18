// The mode a switch to a size picks among an output manager's modes.

#include "output_heads.h"

#include <gtest/gtest.h>

namespace orvelle::display_tool {
namespace {

// Checks ModeForSize against one table of six modes, changing only the current index and the
// wanted size. Index 0 wins at 50000 because it is current. With index 3 current, a 1920x1080
// request goes to index 2, preferred at 59940, over index 1 at 60000. For 1280x720 nothing is
// preferred, so 75000 at index 4 wins, also when the current index is 17 of six.
TEST(ModeForSizeTest, PicksTheCurrentThenThePreferredThenTheFastestModeOfTheSize) {
  const std::vector<HeadMode> modes = {{1920, 1080, 50000, false}, {1920, 1080, 60000, false},
                                       {1920, 1080, 59940, true},  {1280, 720, 60000, false},
                                       {1280, 720, 75000, false},  {1024, 768, 60000, false}};
  struct Case {
    const char* name;
    std::optional<std::size_t> current;
    int width;
    int height;
    std::optional<std::size_t> chosen;
  };
  const Case cases[] = {
      {"the current mode when it has the size", 0, 1920, 1080, 0},
      {"the preferred mode over a faster one", 3, 1920, 1080, 2},
      {"the fastest of the size when none is preferred", 0, 1280, 720, 4},
      {"the only mode of the size", std::nullopt, 1024, 768, 5},
      {"none for a size the head does not list", 0, 1600, 900, std::nullopt},
      {"a current index out of range is ignored", 17, 1280, 720, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Head head{"DP-1", true, modes, c.current};
    EXPECT_EQ(ModeForSize(head, c.width, c.height), c.chosen);
  }
}

}  // namespace
}  // namespace orvelle::display_tool
