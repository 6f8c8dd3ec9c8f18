/*
 * Checks the tool's display methods by request and reply: listing displays with their modes,
 * switching a resolution, and measuring a display or window. A test fills the harness's in-memory
 * displays, sends a JSON request and checks the JSON that comes back. The resolution tests also
 * read what the fake recorded, which shows whether a switch was asked for at all. A switch changes
 * the fake's state, so loops that may switch build a new harness for each case.
 */
#include <gtest/gtest.h>

#include "tool_harness.h"

namespace orvelle::display_tool::testing {
namespace {

// One text answers every resolution request whose display or mode is not found, so a caller cannot
// tell from it which of the two ids was wrong.
const char* kSelect = "Select an available display and resolution. Refresh if a monitor changed.";

nlohmann::json Geometry(ToolHarness& tool, nlohmann::json params) {
  return tool.run({{"method", "geometry"}, {"params", params}});
}

// Takes JSON values rather than doubles so that a row can expect 1440.5 as well as 900.
nlohmann::json Size(nlohmann::json width, nlohmann::json height) {
  return {{"sourceWidth", width}, {"sourceHeight", height}};
}

// The ids are JSON values, not strings, so that tests can send numbers and null as well.
nlohmann::json Resolution(ToolHarness& tool, nlohmann::json displayId, nlohmann::json modeId) {
  return tool.run(
      {{"method", "resolution"}, {"params", {{"displayId", displayId}, {"modeId", modeId}}}});
}

// Two displays; the first offers its modes in the system's order, unsorted, with duplicates,
// a mode that is not usable for the desktop and sizes just under 640 x 480.
ToolHarness TwoDisplays() {
  // The first id is 2^32 - 1, which would turn negative if it passed through a signed 32-bit
  // number anywhere on its way to the reply and back.
  ToolHarness tool;
  tool.displays.displays = std::vector<FakeDisplay>{
      {4'294'967'295u,
       DisplayModeSize{1920, 1080},
       {
           {70, 1280, 720, true},
           {71, 1920, 1080, true},
           {72, 1920, 1080, true},  // same size later: left out
           {73, 640, 480, true},
           {74, 639, 480, true},
           {75, 640, 479, true},
           {76, 2560, 1440, false},  // interlaced
           {77, 2560, 1440, true},   // the first usable one of that size
           {78, 320, 200, true},
       },
       {0, 0, 1920, 1080}},
      {17, std::nullopt, {{90, 1024, 768, true}}, {1920, 0, 1440.5, 900}},
  };
  return tool;
}

TEST(Displays, ListsUsableModesOncePerSizeInTheSystemsOrder) {
  ToolHarness tool = TwoDisplays();
  auto mode = [](const char* id, int w, int h, int current) {
    return nlohmann::json{{"id", id}, {"width", w}, {"height", h}, {"current", current}};
  };
  // Of the nine modes of the first display four remain: 72 repeats the size of 71, 74 and 75 each
  // miss 640 x 480 by one pixel, 76 is not usable and 78 is too small. Leaving out 76 must not use
  // up its size, or 77 would be lost too.
  nlohmann::json expected = {
      {"displays",
       {{{"id", "4294967295"},
         {"title", "Display 1"},
         {"width", 1920},
         {"height", 1080},
         {"modes",
          {mode("70", 1280, 720, 0), mode("71", 1920, 1080, 1), mode("73", 640, 480, 0),
           mode("77", 2560, 1440, 0)}}},
        // No readable current mode: 0 x 0, and no mode is current.
        {{"id", "17"},
         {"title", "Display 2"},
         {"width", 0},
         {"height", 0},
         {"modes", {mode("90", 1024, 768, 0)}}}}},
      {"message",
       "Only macOS-supported resolutions are listed. A headless Mac may need a virtual display or "
       "HDMI display emulator for larger sizes."}};
  EXPECT_EQ(tool.run({{"method", "displays"}}), expected);
}

TEST(Displays, CurrentMarksEveryListedModeOfTheCurrentSize) {
  ToolHarness tool;
  // The current mode is the second 1920 x 1080 one, which is not listed; the listed one of the
  // same size is marked.
  tool.displays.displays = std::vector<FakeDisplay>{
      {1, DisplayModeSize{1920, 1080}, {{5, 1920, 1080, true}, {6, 1920, 1080, true}}, {}}};
  // Mode 6 repeats the size of mode 5 and is left out. The mark therefore has to come from
  // comparing sizes, since the platform reports the current mode as a size without an id.
  auto modes = tool.run({{"method", "displays"}})["displays"][0]["modes"];
  ASSERT_EQ(modes.size(), 1u);
  EXPECT_EQ(modes[0]["id"], "5");
  EXPECT_EQ(modes[0]["current"], 1);
}

TEST(Displays, NoActiveDisplayGivesAnEmptyList) {
  ToolHarness tool;
  auto reply = tool.run({{"method", "displays"}});
  EXPECT_EQ(reply["displays"], nlohmann::json::array());
  EXPECT_TRUE(reply["message"].is_string());
}

TEST(Displays, AtMost32DisplaysAreConsidered) {
  ToolHarness tool;
  // Display i offers the single mode 100 + i, so the ids of a display and its mode are easy to
  // pair: 33 goes with 133.
  tool.displays.displays = std::vector<FakeDisplay>{};
  for (std::uint32_t i = 1; i <= 33; ++i) {
    tool.displays.displays->push_back({i, std::nullopt, {{100 + i, 800, 600, true}}, {}});
  }
  auto list = tool.run({{"method", "displays"}})["displays"];
  ASSERT_EQ(list.size(), 32u);
  EXPECT_EQ(list[31]["title"], "Display 32");
  // The limit holds for switching too: display 33 exists in the fake and has mode 133, yet it is
  // answered like an unknown one and no switch is attempted.
  EXPECT_EQ(Resolution(tool, "33", "133"), Error(kSelect));
  EXPECT_TRUE(tool.displays.switches.empty());
  EXPECT_EQ(Resolution(tool, "32", "132"), (nlohmann::json{{"width", 800}, {"height", 600}}));
}

TEST(Displays, AListingErrorIsReportedForEveryDisplayMethod) {
  // A name that is no method falls back to the listing, so it meets the same error.
  for (const char* method : {"displays", "resolution", "somethingElse"}) {
    SCOPED_TRACE(method);
    ToolHarness tool;
    // No value at all means the listing failed. An empty vector would be a successful listing of
    // no displays.
    tool.displays.displays.reset();
    EXPECT_EQ(tool.run({{"method", method}, {"params", {{"displayId", "1"}, {"modeId", "2"}}}}),
              Error("Could not list active displays."));
  }
}

TEST(Resolution, SwitchesToTheAskedModeAndStopsTheWalk) {
  ToolHarness tool = TwoDisplays();
  EXPECT_EQ(Resolution(tool, "4294967295", "77"),
            (nlohmann::json{{"width", 2560}, {"height", 1440}}));
  // This and the next check must come before the listing below, which reads the modes of both
  // displays and would add to modeListsRead.
  EXPECT_EQ(tool.displays.switches,
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{4'294'967'295u, 77}}));
  EXPECT_EQ(tool.displays.modeListsRead, std::vector<std::uint32_t>{4'294'967'295u});
  auto first = tool.run({{"method", "displays"}})["displays"][0];
  EXPECT_EQ(first["width"], 2560);
  // Index 3 is mode 77 in the listing, after 70, 71 and 73. The fake keeps the new size, so the
  // mark has moved there from 71.
  EXPECT_EQ(first["modes"][3]["current"], 1);
}

TEST(Resolution, AppliesModesThatTheListLeavesOut) {
  // One mode for each reason to be left out: a repeated size, one pixel too narrow, not usable for
  // the desktop, and far too small. The filter shapes the list only; a switch looks the id up
  // among all modes.
  for (const char* mode : {"72", "74", "76", "78"}) {
    SCOPED_TRACE(mode);
    ToolHarness tool = TwoDisplays();
    EXPECT_FALSE(Resolution(tool, "4294967295", mode).contains("error"));
    ASSERT_EQ(tool.displays.switches.size(), 1u);
    EXPECT_EQ(std::to_string(tool.displays.switches[0].second), mode);
  }
}

TEST(Resolution, IdsMustMatchAsStrings) {
  // Every row is close to the valid pair "17" and "90" or mixes up the two displays. A number is
  // not converted to a string, "017" is not read as 17, and a mode is looked up only in the
  // display that was named. nullptr becomes JSON null.
  struct Row {
    const char* name;
    nlohmann::json displayId, modeId;
  } rows[] = {
      {"display id as a number", 17, "90"},
      {"mode id as a number", "17", 90},
      {"both as numbers", 17, 90},
      {"leading zero", "017", "90"},
      {"mode of the other display", "17", "70"},
      {"unknown display", "18", "90"},
      {"display missing", nullptr, "90"},
      {"mode missing", "17", nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ToolHarness tool = TwoDisplays();
    EXPECT_EQ(Resolution(tool, row.displayId, row.modeId), Error(kSelect));
    EXPECT_TRUE(tool.displays.switches.empty());
  }
}

TEST(Resolution, ARefusedSwitchReportsTheSystemsCode) {
  for (int code : {1000, -3, 3}) {
    SCOPED_TRACE(code);
    // Display 17 and mode 90 both exist, because the fake hands out switchError only after it has
    // found the two.
    ToolHarness tool = TwoDisplays();
    tool.displays.switchError = code;
    EXPECT_EQ(Resolution(tool, "17", "90"),
              Error("macOS could not apply this resolution (" + std::to_string(code) + ")."));
  }
}

TEST(Geometry, MeasuresDisplaysAndWindows) {
  ToolHarness tool = TwoDisplays();
  tool.displays.windows = {
      {0x1400007, {10, 20, 300, 200}},
      {0x1600003, {-5, 0, 640.25, 480}},
      {0x1400007, {0, 0, 1, 1}},  // the same number again further back: the first one counts
  };
  // The decimal window numbers are those above: 20971527 is 0x1400007 and 23068675 is 0x1600003.
  // Reading skips leading blanks and a plus sign and stops at the first character that is no
  // digit. 4315938823 is 2^32 + 20971527, so it wraps to the first window. What is not found
  // measures 0 x 0 instead of giving an error.
  struct Row {
    const char* name;
    nlohmann::json params;
    nlohmann::json reply;
  } rows[] = {
      {"display", {{"windowId", "display:17"}}, Size(1440.5, 900)},
      {"display with the largest number", {{"windowId", "display:4294967295"}}, Size(1920, 1080)},
      {"unknown display", {{"windowId", "display:18"}}, Size(0, 0)},
      {"capitalised prefix is a window number", {{"windowId", "Display:17"}}, Size(0, 0)},
      {"window", {{"windowId", "20971527:123"}}, Size(300, 200)},
      {"window with a wrong process id", {{"windowId", "20971527:999"}}, Size(300, 200)},
      {"window without a process id", {{"windowId", "23068675"}}, Size(640.25, 480)},
      {"window number read leniently", {{"windowId", "  +20971527xyz:1"}}, Size(300, 200)},
      {"window number modulo 2^32", {{"windowId", "4315938823:1"}}, Size(300, 200)},
      {"window not on screen", {{"windowId", "12345:1"}}, Size(0, 0)},
      {"windowId missing", nlohmann::json::object(), Size(0, 0)},
      {"windowId not a string", {{"windowId", 20971527}}, Size(0, 0)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Geometry(tool, row.params), row.reply);
  }
}

TEST(Geometry, WholeSizesAreWrittenAsIntegers) {
  ToolHarness tool = TwoDisplays();
  // Compares text because parsed JSON numbers are equal by value: 1920 and 1920.0 would pass the
  // other tests alike. The keys come out in alphabetical order, height before width.
  EXPECT_EQ(tool.runText(R"({"method":"geometry","params":{"windowId":"display:4294967295"}})"),
            R"({"sourceHeight":1080,"sourceWidth":1920})");
}

TEST(Geometry, NoReachableDisplayMeasuresZero) {
  ToolHarness tool;
  tool.displays.displays.reset();
  // Geometry gives zeros even here, where the listing methods report an error.
  EXPECT_EQ(Geometry(tool, {{"windowId", "display:1"}}), Size(0, 0));
  EXPECT_EQ(Geometry(tool, {{"windowId", "5:1"}}), Size(0, 0));
}

}  // namespace
}  // namespace orvelle::display_tool::testing
