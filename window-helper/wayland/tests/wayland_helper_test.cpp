// VelmarWindowHelper on a private headless sway, as the worker runs it: listing, capture and
// input, checked against witness windows that draw known colours and record what they receive.

#include <linux/input-event-codes.h>

#include <algorithm>
#include <map>

#include "wayland_fixture.h"

namespace orvelle::window_helper::wayland::testing {
namespace {

// The two colours differ by more than Near's default tolerance of 24 in each channel (red and blue
// by 176, green by 32), so a picture that shows the wrong window cannot pass for the right one.
constexpr std::uint32_t kRed = 0xd02020;
constexpr std::uint32_t kBlue = 0x2040d0;

// A refused request carries "error" in place of "result", so the presence of the key is the whole
// test. The value under it may be anything.
bool IsOk(const nlohmann::json& reply) { return reply.contains("result"); }

// The witness' "key" events' characters, as code points.
std::u32string TypedText(const std::vector<WitnessEvent>& events) {
  // Works for single events and for whole records alike, since events of other kinds and keys
  // without a "char" field (modifiers, for instance) add nothing. The order of the record is the
  // order of the text.
  std::u32string text;
  for (const auto& event : events) {
    const auto it = event.fields.find("char");
    if (event.kind == "key" && it != event.fields.end()) {
      // The first two characters of the field are a prefix and the rest is hexadecimal: digits
      // "fc" after the prefix add U+00FC. A field without digits there makes stoul throw, which
      // fails the test.
      text += static_cast<char32_t>(std::stoul(it->second.substr(2), nullptr, 16));
    }
  }
  return text;
}

// Keeps the order of the record, which lets the tests address events by index: a click fills
// places 0 and 1 of the "button" events, and a drag after it places 2 and 3.
std::vector<WitnessEvent> Only(const std::vector<WitnessEvent>& events, const char* kind) {
  std::vector<WitnessEvent> kept;
  std::copy_if(events.begin(), events.end(), std::back_inserter(kept),
               [&](const WitnessEvent& event) { return event.kind == kind; });
  return kept;
}

TEST_F(WaylandHelperTest, ListsTheOutputAndTheApplicationWindows) {
  Witness& first = openWitness("orvelle-first", "First – draft", kRed);
  Witness& second = openWitness("orvelle-second", "Second", kBlue);
  const nlohmann::json entries = listing();
  // One display and two windows. It has to be an assertion that stops the test, because the lines
  // below index into the entries.
  ASSERT_EQ(entries.size(), 3u) << entries.dump();
  EXPECT_EQ(entries[0]["title"], "Full desktop · Display 1");
  EXPECT_TRUE(entries[0]["id"].get<std::string>().starts_with("display:"));
  // Application name and title from the toplevel list; the identifier carries the owner's
  // process, which sway's IPC tells.
  std::map<std::string, std::string> ids;
  // Entry 0 is the display, so the windows start at 1. They are looked up by title because the
  // test does not rely on the order in which the windows are listed.
  for (std::size_t i = 1; i < entries.size(); ++i) ids[entries[i]["title"]] = entries[i]["id"];
  // A window's listed title is its app id, a dash between spaces and its own title. The presence
  // is asserted first, since operator[] below would quietly insert an empty identifier for a
  // missing title.
  ASSERT_TRUE(ids.count("orvelle-first — First – draft")) << entries.dump();
  ASSERT_TRUE(ids.count("orvelle-second — Second")) << entries.dump();
  // The colon belongs to the compared ending: without it, process 234 would also match an
  // identifier that ends in 1234.
  EXPECT_TRUE(ids["orvelle-first — First – draft"].ends_with(":" + std::to_string(first.pid())));
  EXPECT_TRUE(ids["orvelle-second — Second"].ends_with(":" + std::to_string(second.pid())));

  // A closed window leaves the list.
  witnesses.pop_back();
  // Closing a window takes effect in the compositor some time later, so the test waits until
  // sway's tree has lost it before asking the helper. The reference `second` is dangling from the
  // pop_back on and must not be used here.
  ASSERT_TRUE(orvelle::testing::PollUntil([&] { return !swayRect("orvelle-second"); }));
  EXPECT_EQ(listing().size(), 2u);
}

TEST_F(WaylandHelperTest, CapturesTheDisplayWithWhatTheWindowsDrew) {
  openWitness("orvelle-left", "Left", kRed);
  openWitness("orvelle-right", "Right", kBlue);
  const auto left = swayRect("orvelle-left");
  const auto right = swayRect("orvelle-right");
  ASSERT_TRUE(left && right);
  // The display is the first entry of the listing, ahead of the windows.
  const std::string display = listing()[0]["id"];
  struct Row {
    const char* name;
    nlohmann::json params;
    int width;
  } rows[] = {
      {"full size PNG", {{"encoding", "png"}}, 1280},
      {"JPEG scaled to maxWidth", {{"encoding", "jpeg"}, {"maxWidth", 640}}, 640},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A copy, because the row is const and the display's identifier is only known at run time.
    nlohmann::json params = row.params;
    params["windowId"] = display;
    const nlohmann::json reply = helper->request({{"method", "capture"}, {"params", params}});
    ASSERT_TRUE(IsOk(reply)) << reply.dump().substr(0, 300);
    const Picture picture = DecodeCapture(reply["result"]);
    ASSERT_EQ(picture.width, row.width);
    // The output is 1280x720 and scaling must keep its shape: a width of 640 asks for a height of
    // 640 * 720 / 1280 = 360.
    ASSERT_EQ(picture.height, row.width * 720 / 1280);
    // Turns sway's layout coordinates into picture coordinates. A window at x 640 that is 640 wide
    // has its middle at 960, which is column 480 in the picture of half size.
    const double scale = row.width / 1280.0;
    for (const auto& [rect, colour] : {std::pair{*left, kRed}, std::pair{*right, kBlue}}) {
      const int x = static_cast<int>((rect[0] + rect[2] / 2) * scale);
      const int y = static_cast<int>((rect[1] + rect[3] / 2) * scale);
      // Near instead of equality, because one loop serves both encodings and JPEG does not keep
      // colours exactly.
      EXPECT_TRUE(Near(picture.at(x, y), colour)) << std::hex << picture.at(x, y);
    }
  }
}

TEST_F(WaylandHelperTest, CapturesAWindowAfterBringingItToTheFront) {
  openWitness("orvelle-left", "Left", kRed);
  openWitness("orvelle-right", "Right", kBlue);
  const auto rect = swayRect("orvelle-left");
  ASSERT_TRUE(rect);
  const std::string target = targetTitled("Left");
  ASSERT_FALSE(target.empty());
  const nlohmann::json reply = helper->request(
      {{"method", "capture"}, {"params", {{"windowId", target}, {"encoding", "png"}}}});
  ASSERT_TRUE(IsOk(reply)) << reply.dump().substr(0, 300);
  const Picture picture = DecodeCapture(reply["result"]);
  // The picture must have exactly the size of the client's own area: a larger one would have taken
  // in decorations or a neighbour, a smaller one would have cut the window.
  ASSERT_EQ(picture.width, (*rect)[2]);
  ASSERT_EQ(picture.height, (*rect)[3]);
  // Two opposite corners and the middle: an offset of a single pixel would bring something other
  // than the window into one of the corners. PNG is lossless, so the colours are compared exactly.
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{picture.width - 1, picture.height - 1},
                             std::pair{picture.width / 2, picture.height / 2}}) {
    EXPECT_EQ(picture.at(x, y), kRed) << x << "," << y;
  }
  // Brought to the front for it: sway now focuses it.
  const auto tree = nlohmann::json::parse(session->swaymsg({"-t", "get_tree"}).out);
  // dump() without an indent writes no spaces, which is why the searched text has none after its
  // colon.
  EXPECT_NE(tree.dump().find(R"("app_id":"orvelle-left")"), std::string::npos);
  const std::string focusedTitle = [&] {
    // Depth-first search for the focused node, giving its name. The empty string stands for "not
    // found here", so the search goes on to the next child. It is a std::function because the
    // lambda has to call itself by name.
    std::function<std::string(const nlohmann::json&)> walk = [&](const nlohmann::json& node) {
      if (node.value("focused", false)) return node.value("name", std::string());
      for (const char* key : {"nodes", "floating_nodes"}) {
        for (const auto& child : node.value(key, nlohmann::json::array())) {
          if (auto found = walk(child); !found.empty()) return found;
        }
      }
      return std::string();
    };
    return walk(tree);
  }();
  EXPECT_EQ(focusedTitle, "Left");
}

// Two windows that the toplevel list shows alike (one application, one title): each target is
// its own window, captured with its own colours and typed into alone.
TEST_F(WaylandHelperTest, TwoWindowsAlikeAreEachTheirOwnTarget) {
  const Witness& red = openWitness("orvelle-twin", "Twin", kRed);
  const Witness& blue = openWitness("orvelle-twin", "Twin", kBlue);
  const nlohmann::json entries = listing();
  // Keyed by process, as the titles and app ids are the same for both windows and only the end of
  // the identifier tells them apart.
  std::map<pid_t, std::string> targets;
  for (const auto& entry : entries) {
    const std::string id = entry["id"];
    for (const Witness* witness : {&red, &blue}) {
      if (id.ends_with(":" + std::to_string(witness->pid()))) targets[witness->pid()] = id;
    }
  }
  // Two keys mean that each witness' process was found at the end of some listed identifier. Had
  // both entries carried the same process, there would be one.
  ASSERT_EQ(targets.size(), 2u) << entries.dump();
  for (const auto& [witness, colour] : {std::pair{&red, kRed}, std::pair{&blue, kBlue}}) {
    SCOPED_TRACE(colour);
    const nlohmann::json reply =
        helper->request({{"method", "capture"},
                         {"params", {{"windowId", targets[witness->pid()]}, {"encoding", "png"}}}});
    ASSERT_TRUE(IsOk(reply)) << reply.dump().substr(0, 300);
    const Picture picture = DecodeCapture(reply["result"]);
    // Exact equality is possible because the capture is a PNG. Getting the twin's colour here
    // would mean that the identifier led to the wrong window.
    EXPECT_EQ(picture.at(picture.width / 2, picture.height / 2), colour);
  }
  for (const auto& [witness, text] : {std::pair{&red, "first"}, std::pair{&blue, "second"}}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(IsOk(helper->request(
        {{"method", "input"},
         {"params",
          {{"windowId", targets[witness->pid()]}, {"action", "text"}, {"text", text}}}})));
  }
  // The blue window is typed into last, so the test waits for its text alone and then reads the
  // red record as it stands. Comparing the whole text also catches letters that went to the other
  // twin.
  EXPECT_TRUE(blue.waitFor([](const auto& events) { return TypedText(events) == U"second"; }));
  EXPECT_TRUE(TypedText(red.events()) == U"first");
}

TEST_F(WaylandHelperTest, ClicksAndDragsLandAtTheMappedPoint) {
  Witness& witness = openWitness("orvelle-pad", "Pad", kRed);
  const std::string target = targetTitled("Pad");
  ASSERT_FALSE(target.empty());
  const auto rect = swayRect("orvelle-pad");
  ASSERT_TRUE(rect);
  // The coordinates are fractions of the window's own area: in an area of 1000 by 600, x 0.25 and
  // y 0.5 mean the point 250, 300. The witness reports positions from its own corner, so the
  // window's place on the output stays out of the comparison.
  ASSERT_TRUE(IsOk(helper->request(
      {{"method", "input"},
       {"params", {{"windowId", target}, {"action", "click"}, {"x", 0.25}, {"y", 0.5}}}})));
  // The reply may come before the witness has written its record, hence the wait. Two events, the
  // press and the release, must be there before they are indexed.
  ASSERT_TRUE(
      witness.waitFor([](const auto& events) { return Only(events, "button").size() >= 2; }));
  auto buttons = Only(witness.events(), "button");
  EXPECT_EQ(buttons[0].fields["name"], "left");
  EXPECT_EQ(buttons[0].fields["state"], "down");
  EXPECT_EQ(buttons[1].fields["state"], "up");
  EXPECT_NEAR(buttons[0].number("x"), (*rect)[2] * 0.25, 1.5);
  EXPECT_NEAR(buttons[0].number("y"), (*rect)[3] * 0.5, 1.5);

  ASSERT_TRUE(IsOk(helper->request({{"method", "input"},
                                    {"params",
                                     {{"windowId", target},
                                      {"action", "drag"},
                                      {"x", 0.1},
                                      {"y", 0.1},
                                      {"endX", 0.8},
                                      {"endY", 0.6}}}})));
  ASSERT_TRUE(
      witness.waitFor([](const auto& events) { return Only(events, "button").size() >= 4; }));
  // The record keeps growing and still starts with the click, so the drag's press is at index 2
  // and its release at index 3. The press must lie at the start point and the release at the end
  // point.
  buttons = Only(witness.events(), "button");
  EXPECT_NEAR(buttons[2].number("x"), (*rect)[2] * 0.1, 1.5);
  EXPECT_NEAR(buttons[2].number("y"), (*rect)[3] * 0.1, 1.5);
  EXPECT_EQ(buttons[3].fields["state"], "up");
  EXPECT_NEAR(buttons[3].number("x"), (*rect)[2] * 0.8, 1.5);
  EXPECT_NEAR(buttons[3].number("y"), (*rect)[3] * 0.6, 1.5);

  ASSERT_TRUE(IsOk(helper->request(
      {{"method", "input"},
       {"params",
        {{"windowId", target}, {"action", "scroll"}, {"x", 0.5}, {"y", 0.5}, {"delta", -2}}}})));
  ASSERT_TRUE(witness.waitFor([](const auto& events) { return !Only(events, "scroll").empty(); }));
  // A negative delta scrolls down, which Wayland counts positive.
  EXPECT_GT(Only(witness.events(), "scroll")[0].number("discrete"), 0);
}

TEST_F(WaylandHelperTest, TypesTextWithCharactersTheLayoutLacksExactly) {
  Witness& witness = openWitness("orvelle-editor", "Editor", kRed);
  const std::string target = targetTitled("Editor");
  ASSERT_FALSE(target.empty());
  // One element for each code point: 𝄞 (U+1D11E) counts once here, although it takes four bytes in
  // the UTF-8 text that is sent.
  const std::u32string expected = U"Grüße, Ж ☃ 𝄞 €5 — done";
  ASSERT_TRUE(IsOk(helper->request(
      {{"method", "input"},
       {"params",
        {{"windowId", target}, {"action", "text"}, {"text", "Grüße, Ж ☃ 𝄞 €5 — done"}}}})));
  // Waits for the length and not for the right text, so that a wrong character is reported by the
  // comparison below and not only after the full deadline.
  EXPECT_TRUE(witness.waitFor(
      [&](const auto& events) { return TypedText(events).size() >= expected.size(); }));
  EXPECT_TRUE(TypedText(witness.events()) == expected);
}

// More characters that the layout lacks than the keymap has spare keys: the keymap is uploaded
// again for each stretch, and no character is lost or typed with the keymap of another stretch.
TEST_F(WaylandHelperTest, TypesMoreForeignCharactersThanTheKeymapHasSpareKeys) {
  Witness& witness = openWitness("orvelle-editor", "Editor", kRed);
  const std::string target = targetTitled("Editor");
  ASSERT_FALSE(target.empty());
  std::u32string expected;
  std::string text;
  // 400 code points from 19968 on. Those divisible by 50 run from 20000 to 20350, which adds eight
  // letters "a" and makes 408 characters in all.
  for (char32_t point = 0x4E00; point < 0x4E00 + 400; ++point) {  // CJK ideographs
    expected += point;
    if (point % 50 == 0) expected += U'a';  // layout keys between them
  }
  // Encodes the expected text as UTF-8. One and three bytes are enough, as the text holds only
  // ASCII and ideographs below U+10000: U+4E00 becomes E4 B8 80.
  for (const char32_t point : expected) {
    if (point < 0x80) {
      text += static_cast<char>(point);
    } else {
      text += static_cast<char>(0xE0 | (point >> 12));
      text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (point & 0x3F));
    }
  }
  ASSERT_TRUE(IsOk(
      helper->request({{"method", "input"},
                       {"params", {{"windowId", target}, {"action", "text"}, {"text", text}}}})));
  EXPECT_TRUE(witness.waitFor(
      [&](const auto& events) { return TypedText(events).size() >= expected.size(); }));
  const std::u32string typed = TypedText(witness.events());
  // The length is compared on its own first, so that a failure shows how many characters were lost
  // or doubled.
  EXPECT_EQ(typed.size(), expected.size());
  EXPECT_TRUE(typed == expected);
}

TEST_F(WaylandHelperTest, AShortcutUsesTheLayoutsKeyWithControl) {
  Witness& witness = openWitness("orvelle-editor", "Editor", kRed);
  const std::string target = targetTitled("Editor");
  ASSERT_FALSE(target.empty());
  ASSERT_TRUE(IsOk(helper->request(
      {{"method", "input"}, {"params", {{"windowId", target}, {"action", "copy"}}}})));
  // The key of the letter is awaited by its symbol, since a key event for Control may come before
  // it and would end a wait for just any key.
  ASSERT_TRUE(witness.waitFor([](const auto& events) {
    for (const auto& event : Only(events, "key")) {
      if (event.fields.at("sym") == "c") return true;
    }
    return false;
  }));
  const auto keys = Only(witness.events(), "key");
  const auto pressed = std::find_if(keys.begin(), keys.end(), [](const WitnessEvent& event) {
    return event.fields.at("sym") == "c";
  });
  ASSERT_NE(pressed, keys.end());
  EXPECT_EQ(pressed->fields.at("ctrl"), "1");
  EXPECT_EQ(pressed->fields.at("shift"), "0");
  // The layout's own key for the letter (the helper's layout is US English here), not a spare
  // key: toolkits ignore Control with a letter on an unusual key.
  EXPECT_EQ(pressed->number("code"), KEY_C);
}

// Absolute pointer positions span the whole layout of outputs: a click on a window of the second
// output lands where the first output's width does not shift it.
TEST_F(WaylandHelperTest, AClickOnASecondOutputLandsAtTheMappedPoint) {
  // The new headless output gets the name HEADLESS-2, which the next commands rely on.
  ASSERT_EQ(session->swaymsg({"create_output"}).status, 0);
  ASSERT_EQ(
      session->swaymsg({"output", "HEADLESS-2", "mode", "800x600", "position", "1280", "0"}).status,
      0);
  // sway opens new windows on the focused output, so the focus has to move before the witness is
  // opened.
  ASSERT_EQ(session->swaymsg({"focus", "output", "HEADLESS-2"}).status, 0);
  Witness& witness = openWitness("orvelle-right-pad", "Right pad", kBlue);
  const auto rect = swayRect("orvelle-right-pad");
  ASSERT_TRUE(rect);
  ASSERT_GE((*rect)[0], 1280);      // on the second output
  EXPECT_EQ(listing().size(), 3u);  // two displays and the window
  const std::string target = targetTitled("Right pad");
  ASSERT_FALSE(target.empty());
  // With a window that filled the second output, x 0.75 would be 600 in the window and 1280 + 600
  // = 1880 in a layout 2080 wide. A position reckoned against one output's width alone would land
  // elsewhere.
  ASSERT_TRUE(IsOk(helper->request(
      {{"method", "input"},
       {"params", {{"windowId", target}, {"action", "click"}, {"x", 0.75}, {"y", 0.25}}}})));
  ASSERT_TRUE(
      witness.waitFor([](const auto& events) { return Only(events, "button").size() >= 2; }));
  const auto buttons = Only(witness.events(), "button");
  // The expected value leaves out the rectangle's own x, because the witness counts from its own
  // left edge.
  EXPECT_NEAR(buttons[0].number("x"), (*rect)[2] * 0.75, 1.5);
  EXPECT_NEAR(buttons[0].number("y"), (*rect)[3] * 0.25, 1.5);
}

// The compositor going away while the helper runs: each request still gets its one reply, which
// says so, and the helper ends with its input.
TEST_F(WaylandHelperTest, TheCompositorGoingAwayLeavesNoRequestUnanswered) {
  ASSERT_EQ(listing().size(), 1u);
  // Fetched while the compositor still runs, so that the later capture names a display that did
  // exist.
  const std::string display = listing()[0]["id"];
  // Ends sway under the running helper. The fixture's pointer is null from here on, so nothing
  // below may ask sway for anything.
  session.reset();
  EXPECT_EQ(helper->request({{"method", "windows"}}),
            (nlohmann::json{{"error", "The connection to the Wayland compositor was lost."}}));
  EXPECT_EQ(helper->request({{"method", "capture"}, {"params", {{"windowId", display}}}}),
            (nlohmann::json{{"error", "The connection to the Wayland compositor was lost."}}));
  // Letting go of the pointer succeeds even without a connection, as there is nothing left to
  // hold.
  EXPECT_TRUE(helper->request({{"method", "releasePointer"}}).contains("result"));
}

// Neither a compositor nor an X display: every request says that no display is available, as
// without Wayland, never a permission refusal.
TEST(WaylandBackendChoice, WithNeitherACompositorNorAnXDisplayRequestsSayNoDisplay) {
  // A plain TEST without the fixture, as no sway may be running for it. The helper gets a single
  // request and then the end of its input.
  const auto run = orvelle::testing::RunProcess(
      {ORVELLE_WINDOW_HELPER}, "{\"method\":\"windows\"}\n",
      {"WAYLAND_DISPLAY=/nonexistent/wayland-0", "DISPLAY=" + orvelle::testing::UnusedDisplay()},
      20);
  // A request that cannot be served is answered with an error reply and is no reason for a failing
  // exit status.
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "{\"error\":\"No X display is available.\"}\n");
}

// No compositor where WAYLAND_DISPLAY points, but an X display: the helper serves the X display.
TEST(WaylandBackendChoice, WithoutACompositorTheXDisplayIsServed) {
  orvelle::testing::XServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  const auto run = orvelle::testing::RunProcess(
      {ORVELLE_WINDOW_HELPER}, "{\"method\":\"windows\"}\n",
      {"WAYLAND_DISPLAY=/nonexistent/wayland-0", "DISPLAY=" + server.display()}, 20);
  // With exceptions turned off, unreadable output gives a discarded value that contains nothing,
  // so the assertion below fails and shows the output.
  const auto reply = nlohmann::json::parse(run.out, nullptr, false);
  ASSERT_TRUE(reply.contains("result")) << run.out;
  EXPECT_EQ(reply["result"]["windows"][0]["title"], "Full desktop · Display 1");
}

}  // namespace
}  // namespace orvelle::window_helper::wayland::testing
