// The "windows" listing and the permission report.

#include "helper_fixture.h"

namespace orvelle::window_helper::testing {
namespace {

using nlohmann::json;

class DiscoveryTest : public HelperTest {};

// The fixture's own content comes first, then the two windows added here. Displays are titled by
// position, not by id: 7 becomes "Display 1" and 3 "Display 2". The order of the array is part of
// the check.
TEST_F(DiscoveryTest, ListsDisplaysThenUsefulApplicationWindowsInSnapshotOrder) {
  desktop.content.windows.push_back(
      {302, 0, {0, 0, 40, 20}, "flat", OwningApplication{55, "Tool"}});
  // An application that is present but nameless still counts, and empty strings are kept as they
  // are, so this window is listed as " — ".
  desktop.content.windows.push_back(
      {500, 0, {0, 0, 100, 100}, "", OwningApplication{77, std::string()}});
  for (bool accessibility : {true, false}) {
    SCOPED_TRACE(accessibility ? "with Accessibility" : "without Accessibility");
    desktop.accessibility = accessibility;
    const json expected = {
        {"windows",
         {
             {{"id", "display:7"}, {"title", "Full desktop · Display 1"}},
             {{"id", "display:3"}, {"title", "Full desktop · Display 2"}},
             {{"id", "100:42"}, {"title", "Editor — notes.txt"}},
             {{"id", "101:42"}, {"title", "Editor — Untitled window"}},
             // 300 is 20 wide, 302 20 high, 200 on another layer, 400 without application.
             {{"id", "301:55"}, {"title", "Application — small"}},
             {{"id", "500:77"}, {"title", " — "}},
         }},
        {"screenRecording", true},
        {"accessibility", accessibility}};
    // The whole reply is compared, so a stray "message" would fail here even when accessibility is
    // off.
    EXPECT_EQ(answer({{"method", "windows"}}), json({{"result", expected}}));
  }
}

TEST_F(DiscoveryTest, WithoutScreenRecordingReportsWhatToEnableAndTakesNoSnapshot) {
  desktop.screenRecording = false;
  for (bool accessibility : {true, false}) {
    desktop.accessibility = accessibility;
    // The explicit json::array() demands an empty list in the reply, with the "windows" member
    // still present.
    EXPECT_EQ(answer({{"method", "windows"}}),
              json({{"result",
                     {{"windows", json::array()},
                      {"screenRecording", false},
                      {"accessibility", accessibility},
                      {"message",
                       "On the M4, allow Orvelle Remote Control Helper in Screen & System Audio "
                       "Recording, then restart the helper."}}}}));
  }
  // The count covers both passes and goes up as soon as content is requested, whether or not it is
  // delivered.
  EXPECT_EQ(desktop.contentRequests(), 0);
}

TEST_F(DiscoveryTest, TitlesKeepTheTextOfTheDesktop) {
  // Without displays, index 0 of the reply is the first window.
  desktop.content.displays.clear();
  desktop.content.windows = {
      {1, 0, {0, 0, 300, 300}, "Straße – 日本 😀", OwningApplication{-5, "Größe"}},
      {2, 0, {0, 0, 300, 300}, "quote \" and \\ and\nnewline", OwningApplication{6, "a/b"}},
  };
  const json reply = answer({{"method", "windows"}});
  // Stops the test before the indexing below can run past a shorter list.
  ASSERT_EQ(reply["result"]["windows"].size(), 2u);
  EXPECT_EQ(reply["result"]["windows"][0],
            json({{"id", "1:-5"}, {"title", "Größe — Straße – 日本 😀"}}));
  EXPECT_EQ(reply["result"]["windows"][1]["title"], "a/b — quote \" and \\ and\nnewline");
}

}  // namespace
}  // namespace orvelle::window_helper::testing
