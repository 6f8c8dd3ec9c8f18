// The program from outside, as its caller runs it: one request on standard input, one reply on
// standard output, nothing on standard error, exit status 0.

#include <gtest/gtest.h>

#include "x_server.h"

namespace orvelle::testing {
namespace {

ProcessResult Tool(const std::string& input, const std::vector<std::string>& environment) {
  return RunProcess({DISPLAY_TOOL_PATH}, input, environment, 20);
}

TEST(Program, MalformedRequestsGetOneErrorReply) {
  for (const char* input : {"", "[]", "[{\"method\":\"displays\"}]", "{\"method\":"}) {
    SCOPED_TRACE(input);
    auto result = Tool(input, {"DISPLAY="});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, R"({"error":"Invalid display request."})");
    EXPECT_EQ(result.err, "");
  }
}

TEST(Program, WithoutAReachableDisplayEachMethodAnswersOnce) {
  struct Row {
    const char* request;
    const char* reply;
  } rows[] = {
      {R"({"method":"displays"})", R"({"error":"Could not list active displays."})"},
      {R"({})", R"({"error":"Could not list active displays."})"},
      {R"({"method":"resolution","params":{"displayId":"1","modeId":"2"}})",
       R"({"error":"Could not list active displays."})"},
      {R"({"method":"geometry","params":{"windowId":"display:1"}})",
       R"({"sourceHeight":0,"sourceWidth":0})"},
      {R"({"method":"clipboardSequence"})",
       R"({"error":"The remote clipboard contains no supported text or image."})"},
      {R"({"method":"clipboardRead","params":{"afterSequence":3}})",
       R"({"error":"The remote clipboard contains no supported text or image."})"},
      {R"({"method":"clipboard","params":{"mimeType":"text/plain","text":"x"}})",
       R"({"error":"macOS rejected clipboard text."})"},
  };
  // No DISPLAY at all, and one naming a server that does not exist.
  for (const std::string& display : {std::string("DISPLAY="), "DISPLAY=" + UnusedDisplay()}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(display) + " " + row.request);
      auto result = Tool(row.request, {display});
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.out, row.reply);
      EXPECT_EQ(result.err, "");
    }
  }
}

}  // namespace
}  // namespace orvelle::testing
