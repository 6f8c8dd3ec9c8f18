// VelmarDisplaySettings on a private headless sway: the clipboard both ways with wl-copy and
// wl-paste as the other side, the wait for the next copy, the displays and a mode switch with
// swaymsg as the witness.

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>

#include <nlohmann/json.hpp>

#include "base64.h"
#include "sway_session.h"

namespace orvelle::display_tool::wayland::testing {
namespace {

using nlohmann::json;
using orvelle::testing::PollUntil;
using orvelle::testing::RunProcess;
using orvelle::testing::StartProcess;
using orvelle::testing::StopProcess;

// A picture of two colours side by side, PNG.
std::vector<std::uint8_t> TwoColourPng(int width, int height) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Rows are packed without padding, three bytes a pixel. The cast makes the whole product
      // std::size_t, as in the allocation above.
      std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      p[0] = x < width / 2 ? 0xd0 : 0x20;
      p[1] = 0x20;
      p[2] = x < width / 2 ? 0x20 : 0xd0;
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // With no buffer this call only computes how many bytes the PNG needs. The second call writes
  // them and sets size to the count written, to which the vector is then cut.
  png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr);
  std::vector<std::uint8_t> png(size);
  png_image_write_to_memory(&image, png.data(), &size, 0, rgb.data(), 0, nullptr);
  png.resize(size);
  return png;
}

struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

// Data that is no PNG gives a 0x0 result with no pixels, so a caller must check the size before it
// indexes rgb.
Decoded DecodePng(const std::string& bytes) {
  Decoded decoded;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return decoded;
  // Set after the header is read, which fills in the file's own format, and before PNG_IMAGE_SIZE,
  // which depends on it. The pixels then come out as three bytes each, whatever the file holds.
  image.format = PNG_FORMAT_RGB;
  decoded.width = static_cast<int>(image.width);
  decoded.height = static_cast<int>(image.height);
  decoded.rgb.resize(PNG_IMAGE_SIZE(image));
  png_image_finish_read(&image, nullptr, decoded.rgb.data(), 0, nullptr);
  return decoded;
}

// Each test gets its own compositor and folder, so no clipboard or mode carries over. The tool
// runs as a new process for every request; what must last between requests lives in the compositor
// or in processes the tool leaves behind.
class WaylandToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session = std::make_unique<orvelle::testing::SwaySession>();
    ASSERT_TRUE(session->ok()) << session->error();
    // A writable array, since mkdtemp replaces the X's in place. The folder member is set only
    // after success, and TearDown, which also runs after a failed SetUp, removes nothing while it
    // is empty.
    char name[] = "/tmp/orvelle-tool-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder = name;
  }
  void TearDown() override {
    for (pid_t pid : copiers) StopProcess(pid);
    session.reset();  // the tool's owner and observer end with the compositor
    if (!folder.empty()) std::filesystem::remove_all(folder);
  }

  // One request goes in on stdin and one answer comes back on stdout. The exit status must be 0
  // even when the answer is an error object. Output that is not JSON becomes a discarded value
  // instead of an exception.
  json tool(const json& request, double seconds = 30) {
    const auto run =
        RunProcess({DISPLAY_TOOL_PATH}, request.dump(), session->environment(), seconds);
    EXPECT_EQ(run.status, 0) << run.err;
    return json::parse(run.out, nullptr, false);
  }

  std::string paste(const std::vector<std::string>& arguments = {}) {
    // Without this option wl-paste adds a newline to text, and the exact comparisons would fail.
    std::vector<std::string> argv = {"wl-paste", "--no-newline"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunProcess(argv, "", session->environment(), 10).out;
  }

  // wl-copy serving in the foreground until the test ends it (in the background it would keep
  // the test's pipes open).
  void copy(const std::string& shellArguments) {
    // The exec makes the recorded pid wl-copy's own; otherwise StopProcess would be given the
    // shell. The shell is there so that callers can pass quotes and redirections.
    copiers.push_back(StartProcess({"sh", "-c", "exec wl-copy --foreground " + shellArguments},
                                   session->environment()));
  }

  std::unique_ptr<orvelle::testing::SwaySession> session;
  std::string folder;
  // Every process a test leaves running goes here, the witness window included, so that TearDown
  // stops it.
  std::vector<pid_t> copiers;
};

TEST_F(WaylandToolTest, ClipboardTextGoesBothWays) {
  // Characters of two, three and four UTF-8 bytes, so a conversion that handles only short
  // sequences shows up.
  const std::string written = "Grüße – Wayland ✓ 𝄞";
  EXPECT_EQ(
      tool({{"method", "clipboard"}, {"params", {{"mimeType", "text/plain"}, {"text", written}}}}),
      json::object());
  // Read at once, without polling: the tool may answer only when its owner process already serves
  // the text.
  EXPECT_EQ(paste(), written);
  EXPECT_EQ(paste({"--type", "text/plain;charset=utf-8"}), written);

  copy("'copied by wl-copy – ok'");
  // copy() returns when the process has started, not when it holds the clipboard, hence the
  // polling before the tool reads.
  ASSERT_TRUE(PollUntil([&] { return paste() == "copied by wl-copy – ok"; }));
  EXPECT_EQ(tool({{"method", "clipboardRead"}}),
            (json{{"mimeType", "text/plain"}, {"text", "copied by wl-copy – ok"}}));
}

TEST_F(WaylandToolTest, ClipboardImagesGoBothWays) {
  const std::vector<std::uint8_t> png = TwoColourPng(64, 32);
  const std::string base64 = Base64Encode(png);
  EXPECT_EQ(
      tool({{"method", "clipboard"}, {"params", {{"mimeType", "image/png"}, {"data", base64}}}}),
      json::object());
  const Decoded pasted = DecodePng(paste({"--type", "image/png"}));
  ASSERT_EQ(pasted.width, 64);
  ASSERT_EQ(pasted.height, 32);
  EXPECT_EQ(pasted.rgb[0], 0xd0);                         // left half red
  // Pixel 63 of the first row starts at byte 189, so its blue byte is 191. The size checks above
  // keep this index in range.
  EXPECT_EQ(pasted.rgb[(63) * 3 + 2], 0xd0);              // right half blue
  EXPECT_FALSE(paste({"--type", "image/tiff"}).empty());  // offered as TIFF as well

  const std::string file = folder + "/copied.png";
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the shell opens it.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  copy("--type image/png < " + file);
  ASSERT_TRUE(
      PollUntil([&] { return paste({"--list-types"}).find("image/png") != std::string::npos; }));
  const json read = tool({{"method", "clipboardRead"}});
  // The dump is cut because a good answer carries the whole picture as base64.
  EXPECT_EQ(read.value("mimeType", ""), "image/png") << read.dump().substr(0, 200);
  EXPECT_EQ(read.value("width", 0), 64);
  EXPECT_EQ(read.value("height", 0), 32);
}

TEST_F(WaylandToolTest, TheNextCopyWaitEndsWithTheCopyAndTimesOutWithoutOne) {
  copy("first");
  ASSERT_TRUE(PollUntil([&] { return paste() == "first"; }));
  const json before = tool({{"method", "clipboardSequence"}});
  ASSERT_TRUE(before.contains("sequence")) << before.dump();
  // The same count while nothing changes, from one run to the next.
  EXPECT_EQ(tool({{"method", "clipboardSequence"}}), before);

  // The tool blocks until a copy comes, so it runs on another thread while this one copies.
  // Whether the copy lands before or after the wait begins, the count taken earlier makes it count
  // as new.
  auto waiting = std::async(std::launch::async, [&] {
    return tool({{"method", "clipboardRead"}, {"params", {{"afterSequence", before["sequence"]}}}});
  });
  copy("second");
  EXPECT_EQ(waiting.get(), (json{{"mimeType", "text/plain"}, {"text", "second"}}));
  const json after = tool({{"method", "clipboardSequence"}});
  EXPECT_NE(after, before);

  // Nothing is copied after this count, so the tool has to give up by itself, within the 30
  // seconds tool() allows.
  EXPECT_EQ(tool({{"method", "clipboardRead"}, {"params", {{"afterSequence", after["sequence"]}}}}),
            (json{{"error", "The application did not copy a selection."}}));
}

TEST_F(WaylandToolTest, ListsTheOutputAndSwitchesItsMode) {
  const json listed = tool({{"method", "displays"}});
  ASSERT_EQ(listed["displays"].size(), 1u) << listed.dump();
  const json& display = listed["displays"][0];
  EXPECT_EQ(display["width"], 1280);
  EXPECT_EQ(display["height"], 720);
  std::string mode;
  for (const auto& candidate : display["modes"]) {
    // allModes adds kCustomSizes when an output reports at most one mode, so 1024x768 is on offer
    // even for a headless output.
    if (candidate["width"] == 1024 && candidate["height"] == 768) mode = candidate["id"];
  }
  ASSERT_FALSE(mode.empty()) << display.dump();
  EXPECT_EQ(tool({{"method", "resolution"},
                  {"params", {{"displayId", display["id"]}, {"modeId", mode}}}}),
            (json{{"width", 1024}, {"height", 768}}));
  // Asked of sway directly, so a tool that merely echoes the requested size does not pass.
  const json outputs = json::parse(session->swaymsg({"-t", "get_outputs"}).out, nullptr, false);
  ASSERT_TRUE(outputs.is_array() && !outputs.empty());
  EXPECT_EQ(outputs[0]["current_mode"]["width"], 1024);
  EXPECT_EQ(outputs[0]["current_mode"]["height"], 768);
  EXPECT_EQ(tool({{"method", "geometry"},
                  {"params", {{"windowId", "display:" + display["id"].get<std::string>()}}}}),
            (json{{"sourceWidth", 1024}, {"sourceHeight", 768}}));
}

// Without sway's IPC, as on another wlroots compositor, the modes and the switch go through the
// output manager alone. sway 1.7 reports the headless output as disabled there, with its own size
// as its one mode; a switch that believed it would turn the output off.
TEST_F(WaylandToolTest, TheOutputManagerAloneListsAndSwitchesModes) {
  std::vector<std::string> environment;
  for (const std::string& variable : session->environment()) {
    // The session's real socket is dropped and replaced by a path in the new folder where nothing
    // listens. swayMode below still reaches sway through the session's own environment.
    if (!variable.starts_with("SWAYSOCK=")) environment.push_back(variable);
  }
  environment.push_back("SWAYSOCK=" + folder + "/no-sway.sock");
  const auto run = [&](const json& request) {
    const auto result = RunProcess({DISPLAY_TOOL_PATH}, request.dump(), environment, 30);
    EXPECT_EQ(result.status, 0) << result.err;
    return json::parse(result.out, nullptr, false);
  };
  const auto swayMode = [&] {
    const json outputs = json::parse(session->swaymsg({"-t", "get_outputs"}).out, nullptr, false);
    // A null result equals no size, so a missing answer fails the comparison.
    if (!outputs.is_array() || outputs.empty()) return json();
    return json{{"width", outputs[0]["current_mode"]["width"]},
                {"height", outputs[0]["current_mode"]["height"]}};
  };

  const json listed = run({{"method", "displays"}});
  ASSERT_EQ(listed["displays"].size(), 1u) << listed.dump();
  const json& display = listed["displays"][0];
  std::map<std::pair<int, int>, std::string> modes;
  for (const auto& mode : display["modes"]) {
    // Modes of one size share an id, since ModeId uses only width and height; overwriting an entry
    // loses nothing.
    modes[{mode["width"].get<int>(), mode["height"].get<int>()}] = mode["id"];
    if (mode["width"] == 1280 && mode["height"] == 720) {
      EXPECT_EQ(mode["current"], 1);
    }
  }
  ASSERT_TRUE(modes.contains({1280, 720})) << display.dump();
  // This size comes from kCustomSizes, added because the manager lists a single mode. Both checks
  // must precede the lookups below, where operator[] would insert an empty id.
  ASSERT_TRUE(modes.contains({1600, 900})) << display.dump();

  // Goes to a custom size and back to the listed one, so both ways of choosing a mode are used.
  for (const auto& [width, height] : {std::pair{1600, 900}, std::pair{1280, 720}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const json size = {{"width", width}, {"height", height}};
    EXPECT_EQ(run({{"method", "resolution"},
                   {"params", {{"displayId", display["id"]}, {"modeId", modes[{width, height}]}}}}),
              size);
    EXPECT_EQ(swayMode(), size);
  }
}

// A window's geometry is its client's own area, without the border sway draws around it, as the
// window helper measures and captures it; the identifier is the helper's.
TEST_F(WaylandToolTest, GeometryOfAWindowIsItsOwnAreaUnderTheHelpersIdentifier) {
  const pid_t witness = StartProcess({ORVELLE_WAYLAND_WITNESS, "--record", folder + "/record",
                                      "--app-id", "orvelle-measured", "--color", "2040d0"},
                                     session->environment());
  copiers.push_back(witness);
  // Given once sway has mapped it.
  ASSERT_TRUE(PollUntil([&] {
    // The command fails while no window matches the app_id, which makes its status the sign that
    // the window exists.
    return session->swaymsg({"[app_id=orvelle-measured]", "border", "pixel", "12"}).status == 0;
  })) << "no window to give a border";
  // sway's own account of the window, once it has drawn the border.
  json node;
  ASSERT_TRUE(PollUntil([&] {
    const json tree = json::parse(session->swaymsg({"-t", "get_tree"}).out, nullptr, false);
    std::function<bool(const json&)> find = [&](const json& at) {
      // Outputs, workspaces and plain containers are nodes too, with a null or absent app_id,
      // hence the type check before the comparison.
      if (at.value("app_id", json()).is_string() && at["app_id"] == "orvelle-measured") {
        node = at;
        return true;
      }
      // Tiled and floating children are kept in separate lists, and the search has to follow both.
      for (const char* key : {"nodes", "floating_nodes"}) {
        for (const auto& child : at.value(key, json::array())) {
          if (find(child)) return true;
        }
      }
      return false;
    };
    // The parse check comes first because value() throws on a discarded tree. window_rect is
    // relative to the window's outer frame, so x is 12 once the border is in place.
    return !tree.is_discarded() && find(tree) && node["window_rect"]["x"] == 12;
  })) << node.dump();
  const std::string id =
      std::to_string(node["id"].get<int>()) + ":" + std::to_string(node["pid"].get<int>());
  // The outer rect would be larger by the border on both sides: a frame 1280 wide leaves 1280 - 2
  // * 12 = 1256 for the client.
  EXPECT_EQ(tool({{"method", "geometry"}, {"params", {{"windowId", id}}}}),
            (json{{"sourceWidth", node["window_rect"]["width"]},
                  {"sourceHeight", node["window_rect"]["height"]}}));
}

}  // namespace
}  // namespace orvelle::display_tool::wayland::testing
