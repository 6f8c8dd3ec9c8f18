/*
 * Checks how a request is parsed and handed to a method, and how the reply is written. Malformed
 * input must be refused before the clipboard or displays are touched; a well-formed object with an
 * unknown or unusable method gets the display list. Some tests compare raw text and others parsed
 * JSON, depending on whether the exact bytes matter.
 */
#include <gtest/gtest.h>

#include "tool_harness.h"

namespace orvelle::display_tool::testing {
namespace {

// The whole reply of a harness with no displays added, which makes a fall back to the listing easy
// to recognise.
const nlohmann::json kDisplaysReply = {
    {"displays", nlohmann::json::array()},
    {"message",
     "Only macOS-supported resolutions are listed. A headless Mac may need a virtual display or "
     "HDMI display emulator for larger sizes."}};

TEST(Frame, InputThatIsNoJsonObjectIsRefused) {
  // Besides values of other types there are an unclosed object, a second value after the first, a
  // trailing comma and a byte that is not valid UTF-8.
  for (const char* input :
       {"", " ", "[]", "[{\"method\":\"clipboardSequence\"}]", "null", "42", "\"displays\"", "{",
        "{\"method\":\"displays\"} {}", "{\"a\":1,}", "{\"method\":\"clipboard\xff\"}"}) {
    SCOPED_TRACE(input);
    ToolHarness tool;
    EXPECT_EQ(tool.runText(input), R"({"error":"Invalid display request."})");
    EXPECT_EQ(tool.clipboard.countReads(), 0);
    EXPECT_TRUE(tool.displays.modeListsRead.empty());
  }
}

TEST(Frame, RepliesCompactlyWithoutALineBreak) {
  ToolHarness tool;
  tool.clipboard.setCount(7);
  // Blanks and a line break around the request are accepted, but none are written in the reply.
  EXPECT_EQ(tool.runText("  {\"method\": \"clipboardSequence\"}\n"), R"({"sequence":7})");
}

TEST(Frame, MethodNamesAreMatchedExactlyAndEverythingElseListsDisplays) {
  // Case and trailing blanks count. A method that is null, an array or absent is treated like an
  // unknown name and is no error.
  struct Row {
    const char* request;
    bool listsDisplays;
  } rows[] = {
      {R"({"method":"clipboardSequence"})", false},
      {R"({"method":"ClipboardSequence"})", true},
      {R"({"method":"clipboardSequence "})", true},
      {R"({"method":"clipboardsequence"})", true},
      {R"({"method":"displays"})", true},
      {R"({"method":"monitors"})", true},
      {R"({"method":""})", true},
      {R"({"method":null})", true},
      {R"({"method":["clipboardSequence"]})", true},
      {R"({"params":{"windowId":"display:1"}})", true},
      {R"({})", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.request);
    ToolHarness tool;
    tool.clipboard.setCount(3);
    auto reply = tool.run(nlohmann::json::parse(row.request));
    EXPECT_EQ(reply, (row.listsDisplays ? kDisplaysReply : nlohmann::json{{"sequence", 3}}));
  }
}

TEST(Frame, EachNamedMethodReachesItsOwnHandler) {
  ToolHarness tool;
  // Every method gets just enough state to give a reply that no other one gives. The two without
  // params answer with their own refusal, which identifies them as well.
  tool.displays.displays = std::vector<FakeDisplay>{
      {5, DisplayModeSize{800, 600}, {{11, 800, 600, true}}, {0, 0, 800, 600}}};
  tool.clipboard.copyText("hi");
  EXPECT_TRUE(tool.run({{"method", "clipboardSequence"}}).contains("sequence"));
  EXPECT_EQ(tool.run({{"method", "clipboardRead"}})["text"], "hi");
  EXPECT_EQ(tool.run({{"method", "clipboard"}}), Error("Paste plain text, PNG or JPEG images."));
  EXPECT_EQ(tool.run({{"method", "geometry"}, {"params", {{"windowId", "display:5"}}}}),
            (nlohmann::json{{"sourceWidth", 800}, {"sourceHeight", 600}}));
  EXPECT_EQ(tool.run({{"method", "resolution"}}),
            Error("Select an available display and resolution. Refresh if a monitor changed."));
  EXPECT_EQ(tool.run({{"method", "displays"}})["displays"].size(), 1u);
}

TEST(Frame, ParamsThatAreNotAnObjectCountAsEmpty) {
  for (const char* params : {R"("text/plain")", "[1]", "7", "null"}) {
    SCOPED_TRACE(params);
    ToolHarness tool;
    // The request itself is valid, so only params is in question. The expected refusal is the one
    // that a clipboard request without params gets.
    auto request =
        nlohmann::json::parse(std::string(R"({"method":"clipboard","params":)") + params + "}");
    EXPECT_EQ(tool.run(request), Error("Paste plain text, PNG or JPEG images."));
  }
}

}  // namespace
}  // namespace orvelle::display_tool::testing
