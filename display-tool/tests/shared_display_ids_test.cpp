// The worker names a display with the window helper's identifier and hands it to the display tool
// ("geometry", "resolution"): both programs, run for real on one X server with two monitors, must
// name every display alike and list them in the same order.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json_io.h"
#include "x_server.h"

namespace orvelle::testing {
namespace {

using nlohmann::json;

constexpr std::string_view kDisplayPrefix = "display:";

class SharedDisplayIds : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok()) << server_.error();
    // A second monitor beside the screen's own; it outlives xrandr on a server that never resets.
    auto added = RunProcess({"xrandr", "--setmonitor", "SIDE", "960/254x1080/286+960+0", "none"},
                            "", env(), 20);
    ASSERT_EQ(added.status, 0) << added.err;
  }

  std::vector<std::string> env() const { return {"DISPLAY=" + server_.display()}; }

  // One request to the one-shot tool; its whole output is the reply.
  json tool(const json& request) const {
    auto run = RunProcess({DISPLAY_TOOL_PATH}, request.dump(), env(), 20);
    EXPECT_EQ(run.status, 0);
    return ParseJsonObject(run.out).value_or(json());
  }

  // One "windows" request to the helper; the reply is its first line.
  json helperWindows() const {
    auto run = RunProcess({WINDOW_HELPER_PATH},
                          R"({"method":"windows"})"
                          "\n",
                          env(), 30);
    EXPECT_EQ(run.status, 0) << run.err;
    return ParseJsonObject(run.out.substr(0, run.out.find('\n'))).value_or(json());
  }

  XServer server_{{XServerOptions::Kind::kXvfb, 1920, 1080, false}};
};

TEST_F(SharedDisplayIds, BothProgramsNameAndOrderTheDisplaysAlike) {
  json listing = helperWindows();
  ASSERT_TRUE(listing.contains("result")) << listing.dump();
  // The helper's display entries: "display:N", titled by their place in the list.
  std::vector<std::string> helperIds, helperTitles;
  for (const json& entry : listing["result"]["windows"]) {
    std::string id = entry.value("id", "");
    if (!id.starts_with(kDisplayPrefix)) continue;
    helperIds.push_back(id);
    helperTitles.push_back(entry.value("title", ""));
  }

  json displays = tool({{"method", "displays"}});
  ASSERT_TRUE(displays.contains("displays")) << displays.dump();
  std::vector<std::string> toolIds, toolTitles;
  for (const json& entry : displays["displays"]) {
    toolIds.push_back(std::string(kDisplayPrefix) + entry.value("id", ""));
    toolTitles.push_back("Full desktop · " + entry.value("title", ""));
  }

  ASSERT_EQ(toolIds.size(), 2u) << displays.dump();
  EXPECT_NE(toolIds[0], toolIds[1]);
  EXPECT_EQ(helperIds, toolIds);
  EXPECT_EQ(helperTitles, toolTitles);

  // Each of the helper's identifiers measures, in the tool, the monitor it names.
  std::vector<json> sizes;
  for (const std::string& id : helperIds) {
    sizes.push_back(tool({{"method", "geometry"}, {"params", {{"windowId", id}}}}));
  }
  std::vector<json> expected;
  for (const json& entry : displays["displays"]) {
    bool side = entry["modes"].empty();  // the added monitor has no output, hence no modes
    expected.push_back({{"sourceWidth", side ? 960 : 1920}, {"sourceHeight", 1080}});
  }
  EXPECT_EQ(sizes, expected);
}

}  // namespace
}  // namespace orvelle::testing
