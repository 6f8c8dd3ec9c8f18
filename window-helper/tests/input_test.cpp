// Input: both paths and their order of checks, focusing, validateOnly, keys, text, shortcuts,
// the switcher and the pointer actions.

#include <algorithm>

#include "helper_fixture.h"
#include "messages.h"

namespace orvelle::window_helper::testing {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Display 7 is 1920 x 1080 at the origin. Window 100:42 at (100, 50) 800 x 600 is exposed by its
// application and partly covered by window 101 at (300, 200) 400 x 300.
class InputTest : public HelperTest {
 protected:
  // Application 9 is in front at first, so a request on window 100:42 has to bring application 42
  // forward. The window's handle is 1, which is the number in the raise events. In onScreen window
  // 101 comes before 100, which makes it the one on top where the two overlap.
  InputTest() {
    desktop.frontmost = 9;
    desktop.windowsOfApplication[42] = {{1, Point{100, 50}, Size{800, 600}}};
    desktop.onScreen = {{101, 0, Rect{300, 200, 400, 300}}, {100, 0, Rect{100, 50, 800, 600}}};
  }

  // Sets the target itself, so the rows of a table can be sent to a display or to a window without
  // change. Display requests involve no focusing, and their events start with the action's own.
  json onDisplay(json params) {
    params["windowId"] = "display:7";
    return answer(Input(std::move(params)));
  }
  // The target is window 100 of application 42. Focusing comes before the action here, so the
  // events normally begin with kFocusing.
  json onWindow(json params) {
    params["windowId"] = "100:42";
    return answer(Input(std::move(params)));
  }
  // Empties the record as it reads it, so each expectation sees only what happened since the last
  // call. A test that skips a call carries the older events into its next comparison.
  std::vector<std::string> takeEvents() {
    std::vector<std::string> events = desktop.events();
    desktop.clearEvents();
    return events;
  }
};

// What focusing window 100:42 records: the application is activated, its window with handle 1 is
// raised, and a pause follows. It fits only while that handle is 1; tests that use other handles
// spell out their own events.
const std::vector<std::string> kFocusing = {"activate 42", "raise 42 1", "pause 80ms"};

// Two windows of one application with the same frame: the target's own window is focused where
// the platform names it, whatever comes first.
TEST_F(InputTest, AWindowNamedByThePlatformIsFocusedOverAnotherWithItsFrame) {
  struct Row {
    const char* name;
    std::vector<ApplicationWindow> windows;
    std::string raised;
  };
  // The fourth value of a window is the platform's name for it, and the target is 100. In the
  // first row both frames match but only handle 8 is named 100. In the second, handle 8 lies 200
  // points to the right and still wins by its name. In the third nothing is named, so the frame
  // decides and the first match, handle 7, is taken.
  const Row rows[] = {
      {"named, second of two alike",
       {{7, Point{100, 50}, Size{800, 600}, 103}, {8, Point{100, 50}, Size{800, 600}, 100}},
       "raise 42 8"},
      {"named with another frame (moved since the snapshot)",
       {{7, Point{100, 50}, Size{800, 600}, 103}, {8, Point{300, 50}, Size{800, 600}, 100}},
       "raise 42 8"},
      {"not named: the first with the frame",
       {{7, Point{100, 50}, Size{800, 600}}, {8, Point{100, 50}, Size{800, 600}}},
       "raise 42 7"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    desktop.windowsOfApplication[42] = row.windows;
    desktop.clearEvents();
    // With validateOnly the window is focused but no key is posted, which is all that is needed to
    // see which handle was raised.
    onWindow({{"action", "key"}, {"key", "Enter"}, {"validateOnly", true}});
    const std::vector<std::string> events = desktop.events();
    EXPECT_NE(std::find(events.begin(), events.end(), row.raised), events.end())
        << ::testing::PrintToString(events);
  }
}

// Puts the focusing events before those of the action, for requests on a window that get past
// focusing.
std::vector<std::string> Focused(std::vector<std::string> then) {
  std::vector<std::string> events = kFocusing;
  events.insert(events.end(), then.begin(), then.end());
  return events;
}

// A position is a fraction of the size minus one, so 1,1 on a display of 1920 x 1080 is the point
// 1919,1079. Step i lies at i/12 of the way: step 6 is at 959.5,539.5 and step 12 is the end point
// itself.
TEST_F(InputTest, ADragOnADisplayGoesCornerToCornerInTwelveSteps) {
  EXPECT_THAT(onDisplay({{"action", "drag"}, {"x", 0}, {"y", 0}, {"endX", 1}, {"endY", 1}}),
              IsEmptyResult());
  std::vector<std::string> expected = {"leftDown 0,0"};
  // Counting starts at 1 because the button goes down at the start point, which gets no drag event
  // of its own.
  for (int i = 1; i <= 12; ++i) {
    char step[64];
    // The format must round as the recorded events do, since they are compared as text: 1919 / 12
    // becomes 159.917.
    std::snprintf(step, sizeof step, "leftDragged %g,%g", 1919.0 * i / 12, 1079.0 * i / 12);
    expected.push_back(step);
    expected.push_back("pause 15ms");
  }
  expected.push_back("leftUp 1919,1079");
  expected.push_back("pause 40ms");
  EXPECT_THAT(takeEvents(), ElementsAreArray(expected));
}

// The steps are 799 / 12, about 66.58 points, apart. Step 3 is at 299.75, just left of window 101,
// and step 4 would be at 366.33, inside its range from 300 to 700. The drag has begun by then, so
// it must end with a release, and that goes to the last free point rather than onto the other
// window.
TEST_F(InputTest, ADragAcrossAnotherWindowStopsAtTheLastFreeStep) {
  // From x 100 to 899 at y 349.5: steps 1 to 3 lie left of window 101, step 4 is on it.
  EXPECT_THAT(onWindow({{"action", "drag"}, {"x", 0}, {"y", 0.5}, {"endX", 1}, {"endY", 0.5}}),
              IsError(messages::kCovered));
  std::vector<std::string> events = takeEvents();
  // The erase below needs three events to be there; with fewer it would run past the end, so the
  // test stops here instead.
  ASSERT_GE(events.size(), 3u);
  // Drops the three focusing events, which leaves the drag alone.
  events.erase(events.begin(), events.begin() + 3);
  EXPECT_THAT(events,
              ElementsAre("leftDown 100,349.5", "leftDragged 166.583,349.5", "pause 15ms",
                          "leftDragged 233.167,349.5", "pause 15ms", "leftDragged 299.75,349.5",
                          "pause 15ms", "leftUp 299.75,349.5", "pause 40ms"));
  // An error reply must not leave the button held on the desktop.
  EXPECT_FALSE(desktop.leftButtonDown());
}

TEST_F(InputTest, PointerActions) {
  struct Row {
    const char* name;
    json params;
    std::string error;  // empty: success
    std::vector<std::string> events;
  };
  // Positions run from 0 to 1, so 0.5 gives 959.5 and 1 gives 1919 across, and an end of 2 is
  // refused before the button goes down. A scroll delta loses its fraction towards zero, counts
  // three lines per unit and stays within 15 lines either way: 2.9 becomes 2 and then 6, while 9
  // would be 27 and is held at 15. Text is read up to its number, so "-1.9 lines" gives -1 and
  // then -3, and a missing delta is 0.
  const std::vector<Row> rows = {
      {"move", {{"action", "move"}, {"x", 0.5}, {"y", 0.5}}, "", {"moved 959.5,539.5"}},
      {"click",
       {{"action", "click"}, {"x", 0}, {"y", 1}},
       "",
       {"leftDown 0,1079", "leftUp 0,1079", "pause 40ms"}},
      {"rightClick",
       {{"action", "rightClick"}, {"x", 1}, {"y", 0}},
       "",
       {"rightDown 1919,0", "rightUp 1919,0", "pause 40ms"}},
      {"scroll 9 is 15 lines",
       {{"action", "scroll"}, {"x", 0}, {"y", 0}, {"delta", 9}},
       "",
       {"moved 0,0", "scroll 0,0 15"}},
      {"scroll -2 is -6 lines",
       {{"action", "scroll"}, {"x", 0}, {"y", 0}, {"delta", -2}},
       "",
       {"moved 0,0", "scroll 0,0 -6"}},
      {"scroll 2.9 is 6 lines",
       {{"action", "scroll"}, {"x", 0}, {"y", 0}, {"delta", 2.9}},
       "",
       {"moved 0,0", "scroll 0,0 6"}},
      {"scroll -100 is -15 lines",
       {{"action", "scroll"}, {"x", 0}, {"y", 0}, {"delta", -100}},
       "",
       {"moved 0,0", "scroll 0,0 -15"}},
      {"scroll as text",
       {{"action", "scroll"}, {"x", 0}, {"y", 0}, {"delta", "-1.9 lines"}},
       "",
       {"moved 0,0", "scroll 0,0 -3"}},
      {"scroll without delta",
       {{"action", "scroll"}, {"x", 0}, {"y", 0}},
       "",
       {"moved 0,0", "scroll 0,0 0"}},
      {"a click without y",
       {{"action", "click"}, {"x", 0}},
       std::string(messages::kInvalidPosition),
       {}},
      {"a drag to an invalid end posts nothing",
       {{"action", "drag"}, {"x", 0}, {"y", 0}, {"endX", 2}, {"endY", 0}},
       std::string(messages::kInvalidPosition),
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const json reply = onDisplay(row.params);
    if (row.error.empty())
      EXPECT_THAT(reply, IsEmptyResult());
    else
      EXPECT_THAT(reply, IsError(row.error));
    // Compared for refused rows too, where the empty list shows that nothing was posted.
    EXPECT_THAT(takeEvents(), ElementsAreArray(row.events));
  }
}

// The middle of window 100 is at 499.5,349.5, which window 101 covers; its corner at 100,50 is
// free. The covered click is refused only after focusing, so the focusing events are recorded even
// though no button event follows.
TEST_F(InputTest, PointerActionsOnAWindowOnlyWhereItIsOnTop) {
  EXPECT_THAT(onWindow({{"action", "click"}, {"x", 0.5}, {"y", 0.5}}), IsError(messages::kCovered));
  EXPECT_THAT(takeEvents(), ElementsAreArray(kFocusing));
  EXPECT_THAT(onWindow({{"action", "click"}, {"x", 0}, {"y", 0}}), IsEmptyResult());
  EXPECT_THAT(takeEvents(),
              ElementsAreArray(Focused({"leftDown 100,50", "leftUp 100,50", "pause 40ms"})));
}

// A window that declines the keyboard focus (xeyes, xclock) never becomes focused or active; it
// takes pointer input once raised, where it is on top, and no keyboard input.
TEST_F(InputTest, AWindowThatDeclinesTheFocusTakesPointerInputWhereItIsOnTop) {
  // The two sets take different numbers: 1 is the window's handle and 42 is the application.
  desktop.declining.insert(1);
  desktop.refusesActivation.insert(42);
  EXPECT_THAT(onWindow({{"action", "click"}, {"x", 0}, {"y", 0}}), IsEmptyResult());
  EXPECT_THAT(takeEvents(),
              ElementsAreArray(Focused({"leftDown 100,50", "leftUp 100,50", "pause 40ms"})));
  // The press and the release carry the same owner, so they form one complete drag and leave no
  // button held for the rows below.
  EXPECT_THAT(onWindow({{"action", "pointerDown"}, {"_pointerOwner", "A"}, {"x", 0}, {"y", 0}}),
              IsEmptyResult());
  EXPECT_THAT(onWindow({{"action", "pointerUp"}, {"_pointerOwner", "A"}, {"x", 0}, {"y", 0}}),
              IsEmptyResult());
  // Only the replies of the pair matter here; its events are discarded so that they don't mix with
  // those of the first row.
  takeEvents();
  struct Row {
    const char* name;
    json params;
    std::string_view error;
  } rows[] = {
      {"a click where another window covers it",
       {{"action", "click"}, {"x", 0.5}, {"y", 0.5}},
       messages::kCovered},
      {"a key", {{"action", "key"}, {"key", "Enter"}}, messages::kNoFocus},
      {"text", {{"action", "text"}, {"text", "a"}}, messages::kNoFocus},
      {"a shortcut", {{"action", "paste"}}, messages::kNoFocus},
  };
  // The target is raised in each row before the refusal, so exactly the focusing events are
  // expected and no key, text or button event after them.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_THAT(onWindow(row.params), IsError(row.error));
    EXPECT_THAT(takeEvents(), ElementsAreArray(kFocusing));
  }
}

TEST_F(InputTest, KeysByName) {
  // The first name is the one in the request, the second the one in the recorded event. They
  // differ in places: Enter is recorded as Return, and Delete as ForwardDelete, which is not the
  // same key as Backspace.
  const std::pair<const char*, const char*> keys[] = {
      {"Enter", "Return"},
      {"Tab", "Tab"},
      {"Backspace", "Backspace"},
      {"Delete", "ForwardDelete"},
      {"Escape", "Escape"},
      {"PageUp", "PageUp"},
      {"PageDown", "PageDown"},
      {"ArrowLeft", "LeftArrow"},
      {"ArrowRight", "RightArrow"},
      {"ArrowDown", "DownArrow"},
      {"ArrowUp", "UpArrow"},
      {"Home", "Home"},
      {"End", "End"},
  };
  for (const auto& [name, key] : keys) {
    SCOPED_TRACE(name);
    EXPECT_THAT(onDisplay({{"action", "key"}, {"key", name}}), IsEmptyResult());
    EXPECT_THAT(takeEvents(), ElementsAre(std::string("key ") + key + " @desktop"));
  }
  // Names are matched with their case, so "enter" is not Enter. A key code such as 36 is not
  // accepted in place of a name, and null is refused like an unknown name.
  for (const json& name : {json("enter"), json("F1"), json(36), json(nullptr)}) {
    SCOPED_TRACE(name.dump());
    EXPECT_THAT(onDisplay({{"action", "key"}, {"key", name}}), IsError(messages::kUnsupportedKey));
  }
  EXPECT_THAT(onDisplay({{"action", "key"}}), IsError(messages::kUnsupportedKey));
  // Nothing was taken since the loop over the valid keys, so this covers all the refused requests
  // above at once.
  EXPECT_THAT(takeEvents(), IsEmpty());
  // On a window the key goes to its process, after focusing.
  EXPECT_THAT(onWindow({{"action", "key"}, {"key", "Tab"}}), IsEmptyResult());
  EXPECT_THAT(takeEvents(), ElementsAreArray(Focused({"key Tab @42"})));
}

// The limit counts UTF-16 units, neither bytes nor characters, and text outside it is refused as a
// whole instead of being cut. The number in the event is that count.
TEST_F(InputTest, TextOfOneToOneThousandUtf16Units) {
  const std::string smiley = "\xF0\x9F\x98\x80";  // two UTF-16 units
  struct Row {
    const char* name;
    json text;
    std::string event;  // empty: refused
  };
  // The smiley makes the difference at the edge: 998 + 2 is 1000 and passes, while 999 + 2 is 1001
  // and is refused although it has only 1000 characters.
  const Row rows[] = {
      {"one character", "a", "text 1 @desktop"},
      {"exactly 1000 units", std::string(1000, 'a'), "text 1000 @desktop"},
      {"998 units and a pair", std::string(998, 'a') + smiley, "text 1000 @desktop"},
      {"999 units and a pair", std::string(999, 'a') + smiley, ""},
      {"1001 units", std::string(1001, 'a'), ""},
      {"empty", "", ""},
      {"not a string", 5, ""},
      {"1000 accented letters are 1000 units",
       [] {
         // Each letter takes two bytes in UTF-8 and one unit in UTF-16, so these 2000 bytes are
         // still within the limit.
         std::string text;
         for (int i = 0; i < 1000; ++i) text += "\xC3\xA9";
         return text;
       }(),
       "text 1000 @desktop"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const json reply = onDisplay({{"action", "text"}, {"text", row.text}});
    if (row.event.empty()) {
      EXPECT_THAT(reply, IsError(messages::kTextLength));
      EXPECT_THAT(takeEvents(), IsEmpty());
    } else {
      EXPECT_THAT(reply, IsEmptyResult());
      EXPECT_THAT(takeEvents(), ElementsAre(row.event));
    }
  }
  // A missing text gets the same error as an empty one.
  EXPECT_THAT(onDisplay({{"action", "text"}}), IsError(messages::kTextLength));
}

// Letters are pressed through the key code that the layout gives for them, while Tab and Print go
// by name. The options need not be booleans: "yes" and "true" count as set and "no" does not.
TEST_F(InputTest, ShortcutChords) {
  struct Row {
    const char* name;
    json params;
    std::string event;
  };
  // The fake layout types a, c, v, x and z with keys 38, 54, 55, 53 and 52.
  const Row rows[] = {
      {"copy", {{"action", "copy"}}, "key ctrl+code54 @desktop"},
      {"cut", {{"action", "cut"}}, "key ctrl+code53 @desktop"},
      {"paste", {{"action", "paste"}}, "key ctrl+code55 @desktop"},
      {"selectAll", {{"action", "selectAll"}}, "key ctrl+code38 @desktop"},
      {"undo", {{"action", "undo"}}, "key ctrl+code52 @desktop"},
      {"redo", {{"action", "redo"}}, "key ctrl+shift+code52 @desktop"},
      {"screenshotScreen", {{"action", "screenshotScreen"}}, "key shift+Print @desktop"},
      {"screenshotScreen to the clipboard",
       {{"action", "screenshotScreen"}, {"toClipboard", true}},
       "key ctrl+shift+Print @desktop"},
      {"screenshotRegion", {{"action", "screenshotRegion"}}, "key super+shift+Print @desktop"},
      {"screenshotRegion to the clipboard",
       {{"action", "screenshotRegion"}, {"toClipboard", "yes"}},
       "key ctrl+super+shift+Print @desktop"},
      {"screenshotTools", {{"action", "screenshotTools"}}, "key Print @desktop"},
      {"screenshotTools ignores toClipboard",
       {{"action", "screenshotTools"}, {"toClipboard", 1}},
       "key Print @desktop"},
      {"switchApp", {{"action", "switchApp"}}, "key alt+Tab @desktop"},
      {"switchApp backwards",
       {{"action", "switchApp"}, {"shift", "true"}},
       "key alt+shift+Tab @desktop"},
      {"switchApp with a shift that is not set",
       {{"action", "switchApp"}, {"shift", "no"}},
       "key alt+Tab @desktop"},
  };
  // No terminal is in front during these rows, so copy, paste and select all use Control without
  // Shift.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_THAT(onDisplay(row.params), IsEmptyResult());
    EXPECT_THAT(takeEvents(), ElementsAre(row.event));
  }
}

// In a terminal Control+C and Control+Z would interrupt and suspend the program running there:
// terminals take their own chords, and have nothing to cut, undo or redo.
TEST_F(InputTest, EditingShortcutsInTerminals) {
  // Terminals are told by their whole name, which is why "kittyhawk" gets the ordinary chords, as
  // does an application without a name. Terminals that take Control+Shift chords still refuse cut,
  // undo and redo; xterm and urxvt refuse copy and paste as well.
  struct Row {
    const char* name;
    std::optional<std::string> application;  // the target's owner, as the snapshot names it
    const char* action;
    std::string event;  // none: refused as unsupported
  };
  // The fake layout types a, c, v, x and z with keys 38, 54, 55, 53 and 52.
  const Row rows[] = {
      {"copy in GNOME Terminal", "Gnome-terminal", "copy", "key ctrl+shift+code54 @42"},
      {"paste in Konsole", "konsole", "paste", "key ctrl+shift+code55 @42"},
      {"select all in xfce4-terminal", "Xfce4-terminal", "selectAll", "key ctrl+shift+code38 @42"},
      {"cut in kitty", "kitty", "cut", ""},
      {"undo in Alacritty", "Alacritty", "undo", ""},
      {"redo in Tilix", "Tilix", "redo", ""},
      {"copy in xterm, which has no such chord", "XTerm", "copy", ""},
      {"paste in urxvt", "URxvt", "paste", ""},
      {"copy in an editor", "Editor", "copy", "key ctrl+code54 @42"},
      {"undo in an application without a name", std::nullopt, "undo", "key ctrl+code52 @42"},
      {"a name that only contains a terminal's", "kittyhawk", "undo", "key ctrl+code52 @42"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The first window of the snapshot is number 100, the target of onWindow, so this renames the
    // owner that the request is judged by.
    desktop.content.windows[0].owner->name = row.application;
    const json reply = onWindow({{"action", row.action}});
    if (row.event.empty()) {
      EXPECT_THAT(reply, IsError(messages::kUnsupportedInput));
      // The refusal comes after focusing, so the window was raised although no key was sent.
      EXPECT_THAT(takeEvents(), ElementsAreArray(kFocusing));
    } else {
      EXPECT_THAT(reply, IsEmptyResult());
      EXPECT_THAT(takeEvents(), ElementsAreArray(Focused({row.event})));
    }
  }
  // On a display the keys reach the frontmost application: a terminal there takes its chords.
  desktop.content.windows[0].owner->name = "Gnome-terminal";
  // Application 42 now counts as a terminal through window 100, even though its other window, 101,
  // still has the owner name "Editor".
  desktop.frontmost = 42;
  EXPECT_THAT(onDisplay({{"action", "copy"}}), IsEmptyResult());
  EXPECT_THAT(onDisplay({{"action", "undo"}}), IsError(messages::kUnsupportedInput));
  // Two requests but one event: the refused undo must not have sent a key.
  EXPECT_THAT(takeEvents(), ElementsAre("key ctrl+shift+code54 @desktop"));
  desktop.frontmost = 9;  // no window in the snapshot
  EXPECT_THAT(onDisplay({{"action", "copy"}}), IsEmptyResult());
  // With no application in front there is no name to judge by, and the ordinary chord is used.
  desktop.frontmost = std::nullopt;
  EXPECT_THAT(onDisplay({{"action", "undo"}}), IsEmptyResult());
  EXPECT_THAT(takeEvents(), ElementsAre("key ctrl+code54 @desktop", "key ctrl+code52 @desktop"));
}

// Editing shortcuts work on a window and go to its process. The screenshot shortcuts and the
// switcher are for a display target only, and they are refused with two different errors.
TEST_F(InputTest, ShortcutsOnAWindow) {
  EXPECT_THAT(onWindow({{"action", "redo"}}), IsEmptyResult());
  EXPECT_THAT(takeEvents(), ElementsAreArray(Focused({"key ctrl+shift+code52 @42"})));
  for (const char* action : {"screenshotScreen", "screenshotRegion", "screenshotTools"}) {
    SCOPED_TRACE(action);
    EXPECT_THAT(onWindow({{"action", action}}), IsError(messages::kScreenshotNeedsDesktop));
    EXPECT_THAT(takeEvents(), ElementsAreArray(kFocusing)) << "refused after focusing";
  }
  EXPECT_THAT(onWindow({{"action", "switchApp"}}), IsError(messages::kUnsupportedInput));
}

// Only the shortcut whose letter is missing fails: paste needs v, while copy needs c and still
// works.
TEST_F(InputTest, ALayoutWithoutTheLetterCannotDoTheShortcut) {
  desktop.layout.erase('v');
  EXPECT_THAT(onDisplay({{"action", "paste"}}), IsError(messages::kLayoutCannotShortcut));
  EXPECT_THAT(onDisplay({{"action", "copy"}}), IsEmptyResult());
}

// The check ends before the action itself is looked at. That is why an unknown action, a click
// without a position and, on a window, a screenshot or the switcher all succeed here, though each
// would be refused without validateOnly.
TEST_F(InputTest, ValidateOnlyChecksAndFocusesButPostsNothing) {
  for (const char* action : {"click", "dance", "screenshotScreen", "pointerDown", "switchApp"}) {
    SCOPED_TRACE(action);
    const json params = {{"action", action}, {"validateOnly", true}, {"_pointerOwner", "A"}};
    EXPECT_THAT(onDisplay(params), IsEmptyResult());
    EXPECT_THAT(takeEvents(), IsEmpty());
    EXPECT_THAT(onWindow(params), IsEmptyResult());
    EXPECT_THAT(takeEvents(), ElementsAreArray(kFocusing));
  }
  // The owner is read under the pointer's own lock, since requests are not the only code that may
  // run beside the test's thread.
  std::lock_guard<PointerLock> hold(helper.pointer.lock);
  EXPECT_FALSE(helper.pointer.PointerOwner.has_value()) << "a validated pointerDown starts no drag";
}

// Each row breaks one condition and expects the error of the check that notices it. The same
// missing permission gives a different error for a display than for a window, and pointerDown must
// pass the same checks as the other actions.
TEST_F(InputTest, TheOrderOfChecks) {
  struct Row {
    const char* name;
    std::function<void()> change;
    json params;
    bool window;
    std::string_view error;
  };
  // The two frame rows sit right on the limit: 104 against 100 and 604 against 600 are both off by
  // 4, which is already too much. The entries carry no platform name, so nothing but the frame
  // could identify the window.
  const Row rows[] = {
      {"display without Accessibility",
       [this] { desktop.accessibility = false; },
       {{"action", "click"}, {"x", 0}, {"y", 0}, {"validateOnly", true}},
       false,
       messages::kDesktopAccessibility},
      {"window without Accessibility",
       [this] { desktop.accessibility = false; },
       {{"action", "click"}, {"x", 0}, {"y", 0}, {"validateOnly", true}},
       true,
       messages::kApplicationAccessibility},
      {"an application without windows",
       [this] { desktop.windowsOfApplication.clear(); },
       {{"action", "key"}, {"key", "Enter"}},
       true,
       messages::kWindowNotExposed},
      {"a window 4 points off, known by its frame only",
       [this] { desktop.windowsOfApplication[42][0].position->x = 104; },
       {{"action", "key"}, {"key", "Enter"}},
       true,
       messages::kWindowNotExposed},
      {"a window 4 points too tall",
       [this] { desktop.windowsOfApplication[42][0].size->height = 604; },
       {{"action", "key"}, {"key", "Enter"}},
       true,
       messages::kWindowNotExposed},
      {"activation refused",
       [this] { desktop.refusesActivation.insert(42); },
       {{"action", "key"}, {"key", "Enter"}, {"validateOnly", true}},
       true,
       messages::kNoFocus},
      {"focus stays on another window of the application",
       [this] {
         // Activation is not refused in this row. The error has to come from the later check that
         // the target window itself holds the focus.
         desktop.focusTakesEffect = false;
         desktop.windowsOfApplication[42][0].handle = 2;
       },
       {{"action", "key"}, {"key", "Enter"}, {"validateOnly", true}},
       true,
       messages::kNoFocus},
      {"an unknown action on a display",
       [] {},
       {{"action", "dance"}},
       false,
       messages::kUnsupportedInput},
      {"no action", [] {}, json::object(), false, messages::kUnsupportedInput},
      {"pointerDown on a display without Accessibility",
       [this] { desktop.accessibility = false; },
       {{"action", "pointerDown"}, {"_pointerOwner", "A"}, {"x", 0}, {"y", 0}},
       false,
       messages::kDesktopAccessibility},
      {"pointerDown on a window that cannot receive focus",
       [this] { desktop.refusesActivation.insert(42); },
       {{"action", "pointerDown"}, {"_pointerOwner", "A"}, {"x", 0}, {"y", 0}},
       true,
       messages::kNoFocus},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Changes made by one row would last into the next, so everything the rows alter is put back
    // first and the row's own change is applied after that.
    desktop.accessibility = true;
    desktop.refusesActivation.clear();
    desktop.focusTakesEffect = true;
    // Without this an activation in an earlier row could leave application 42 in front.
    desktop.frontmost = 9;
    desktop.windowsOfApplication[42] = {{1, Point{100, 50}, Size{800, 600}}};
    row.change();
    EXPECT_THAT(row.window ? onWindow(row.params) : onDisplay(row.params), IsError(row.error));
    // Rows that fail late have already recorded focusing events, so the list need not be empty; it
    // must only hold no key and no left button event.
    for (const std::string& event : takeEvents())
      EXPECT_FALSE(event.starts_with("key") || event.starts_with("left")) << event;
  }
}

// No entry has a platform name, so the search goes by frame, in order. Handle 7 is 3.9 points off
// in all four values, which is still under the limit of 4, and it wins over the exact match that
// comes after it.
TEST_F(InputTest, TheWindowIsFoundAmongTheApplicationsWindows) {
  desktop.windowsOfApplication[42] = {
      {5, std::nullopt, Size{800, 600}},            // unreadable position: skipped
      {6, Point{500, 50}, Size{800, 600}},          // another window of the application
      {7, Point{103.9, 46.1}, Size{796.1, 603.9}},  // within 4 points
      {8, Point{100, 50}, Size{800, 600}},          // later: never reached
  };
  EXPECT_THAT(onWindow({{"action", "key"}, {"key", "Enter"}}), IsEmptyResult());
  EXPECT_THAT(takeEvents(),
              ElementsAre("activate 42", "raise 42 7", "pause 80ms", "key Return @42"));
}

}  // namespace
}  // namespace orvelle::window_helper::testing
