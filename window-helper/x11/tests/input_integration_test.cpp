// Pointer and keyboard input through the real window helper program, under Xvfb with openbox,
// checked by what recording windows receive.

#include <signal.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "input_fixture.h"

namespace orvelle::window_helper::testing {
namespace {

using nlohmann::json;

// Event state bits of the core protocol.
constexpr long ShiftMask = 1 << 0;
constexpr long ControlMask = 1 << 2;
constexpr long Mod1Mask = 1 << 3;  // Alt
constexpr long Mod4Mask = 1 << 6;  // Super
// An event's state field holds the modifiers and buttons as they were just before that event. A
// motion during a drag therefore carries this bit, while the press that starts the drag does not.
constexpr long Button1Mask = 1 << 8;

// Compared as part of a whole reply, so the helper's wording has to match this text character for
// character.
const char kCovered[] = "Another window covers this position. Move it aside on the Mac first.";

// The events a window received after the first `mark` ones.
Recording After(const Recording& events, std::size_t mark) {
  // A mark past the end is clamped and gives an empty recording instead of an invalid iterator.
  // With 7 events and a mark of 5, the last two come back. The tests take the mark just before a
  // request, so that events of earlier requests in the same window don't count.
  return Recording(events.begin() + static_cast<std::ptrdiff_t>(std::min(mark, events.size())),
                   events.end());
}

// The result also serves as a condition: waits that return it directly end at the first event of
// that kind, since any nonzero count is true.
std::size_t Count(const Recording& events, const std::string& kind) {
  std::size_t n = 0;
  for (const RecordedEvent& event : events) n += event.kind == kind;
  return n;
}

// Focus events that a keyboard grab or its end sent (modes NotifyGrab and NotifyUngrab).
std::size_t GrabFocusChanges(const Recording& events) {
  std::size_t n = 0;
  for (const RecordedEvent& event : events) {
    const bool focus = event.kind == "focusin" || event.kind == "focusout";
    // A focus event without a mode field reads as 0, which is NotifyNormal, so it is not counted.
    n += focus && (event.number("mode") == 1 || event.number("mode") == 2);
  }
  return n;
}

// Key presses other than of modifier keys.
Recording KeyPresses(const Recording& events) {
  // A "key" line is a press; releases are recorded as "keyup" and fall out here. A chord such as
  // Control with "c" therefore leaves one entry, the letter, whose state shows the modifier.
  Recording keys;
  for (const RecordedEvent& event : events) {
    if (event.kind != "key") continue;
    // Throws std::out_of_range when a key line has no name, which fails the test instead of
    // letting a malformed line pass as an ordinary key.
    const std::string name = event.fields.at("name");
    // Matches by prefix, so that the left and right variants such as Shift_L and Shift_R are both
    // left out.
    if (name.find("Shift") == 0 || name.find("Control") == 0 || name.find("Alt") == 0 ||
        name.find("Super") == 0) {
      continue;
    }
    keys.push_back(event);
  }
  return keys;
}

// Joins the decoded text of the presses in the order they arrived, so comparing it with what was
// sent finds lost, doubled and reordered characters alike. Shift presses made to reach a capital
// add nothing.
std::string TypedText(const Recording& events) {
  std::string text;
  for (const RecordedEvent& event : KeyPresses(events)) text += event.text();
  return text;
}

// The pixel a normalised coordinate maps to along a frame of `size` pixels.
int Mapped(double fraction, int size) {
  // Scaling by size - 1 makes 0 the first pixel and 1 the last one, still inside the frame. Along
  // 400 pixels, 0.25 gives 99.75 and so pixel 99, and 1 gives 399. The fraction is cut off, not
  // rounded, and the helper has to do the same for the position checks to hold.
  return static_cast<int>(std::floor(std::fma(fraction, size - 1, 0.0)));
}

// Size and colour keep their defaults. The 400 by 300 pixels are what the tests rely on when they
// call Mapped with 400 and 300 or divide by 399 and 299.
WindowOptions Titled(std::string title, int x = 100, int y = 100) {
  WindowOptions options;
  options.title = std::move(title);
  options.x = x;
  options.y = y;
  return options;
}

// A dialog of the same application over the middle of the window, which the window manager keeps
// above it.
WindowOptions DialogOf(const RecordingWindow& main) {
  // The main window must already be open, because its process and window identifiers are read
  // here. At the requested places the main window spans 100 to 500 across and 100 to 400 down, so
  // this dialog, at 200 to 350 and 180 to 280, lies wholly within it and leaves the corners free.
  WindowOptions options = Titled("Dialog", 200, 180);
  options.width = 150;
  options.height = 100;
  options.color = "#c03030";
  options.pid = main.pid();
  options.transientFor = main.window();
  return options;
}

// Requires exactly an empty result object. An error, an extra member or the null that stands for a
// missing reply all fail.
bool IsOk(const json& reply) { return reply == json{{"result", json::object()}}; }

// Clicks at an inner point and at two opposite corners, where an error of one pixel in the mapping
// would put the click outside the window.
TEST_F(InputIntegrationTest, PointerActionsLandAtTheMappedPoint) {
  RecordingWindow& window = openWindow(Titled("Pointer", 200, 150));
  const std::string target = targetOf(window);
  // Without a target the rows below would test nothing about the mapping, so the test stops here.
  ASSERT_FALSE(target.empty());

  struct Row {
    const char* name;
    const char* action;
    double x, y;
    long button;
  };
  const Row rows[] = {
      {"click inside", "click", 0.25, 0.75, 1},
      {"click at the top-left corner", "click", 0, 0, 1},
      {"right click at the bottom-right corner", "rightClick", 1, 1, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::size_t mark = window.events().size();
    EXPECT_TRUE(
        IsOk(input({{"action", row.action}, {"x", row.x}, {"y", row.y}, {"windowId", target}})));
    ASSERT_TRUE(
        window.waitFor([&](const Recording& r) { return Count(After(r, mark), "release"); }));
    // Clicking also moves the pointer and may change the focus, so the other kinds of event are
    // dropped before the pair is checked. The wait above has already seen a release, so the
    // recording is complete enough to read.
    const Recording buttons = [&] {
      Recording out;
      for (const RecordedEvent& e : After(window.events(), mark)) {
        if (e.kind == "press" || e.kind == "release") out.push_back(e);
      }
      return out;
    }();
    ASSERT_EQ(buttons.size(), 2u);
    for (const RecordedEvent& event : buttons) {
      EXPECT_EQ(event.number("button"), row.button);
      EXPECT_EQ(event.number("x"), Mapped(row.x, 400));
      EXPECT_EQ(event.number("y"), Mapped(row.y, 300));
    }
    // Of exactly two events one is known to be a release, so a press in first place settles the
    // order.
    EXPECT_EQ(buttons[0].kind, "press");
  }
  EXPECT_FALSE(anyButtonHeld());
}

TEST_F(InputIntegrationTest, DisplayClickLandsAtTheMappedScreenPoint) {
  RecordingWindow& window = openWindow(Titled("Display click", 300, 200));
  const std::string display = displayTarget();
  ASSERT_FALSE(display.empty());
  // The window manager's frame can shift the contents away from the requested position, so the
  // real origin is asked for.
  const auto [originX, originY] = rootOrigin(window);
  // A screen point inside the window, given as a fraction of the 1920x1080 display.
  const double x = (originX + 50.5) / 1919.0;
  // The divisor is the display's height less one, which undoes the helper's scaling. The extra
  // half pixel keeps rounding errors away from a pixel boundary: with an origin of 200 the product
  // comes back as about 240.5 and is cut to 240.
  const double y = (originY + 40.5) / 1079.0;
  EXPECT_TRUE(IsOk(input({{"action", "click"}, {"x", x}, {"y", y}, {"windowId", display}})));
  ASSERT_TRUE(window.waitFor([](const Recording& r) { return Count(r, "release") == 1; }));
  const Recording presses = window.only({"press"});
  ASSERT_EQ(presses.size(), 1u);
  // Root coordinates are compared because the fractions refer to the display, not to the window.
  EXPECT_EQ(presses[0].number("rootX"), Mapped(x, 1920));
  EXPECT_EQ(presses[0].number("rootY"), Mapped(y, 1080));
}

TEST_F(InputIntegrationTest, ScrollClicksTheWheelOncePerLine) {
  RecordingWindow& window = openWindow(Titled("Scroll"));
  const std::string target = targetOf(window);
  struct Row {
    const char* name;
    double delta;
    long button;
    std::size_t lines;
  };
  // Button 4 is the wheel turned up and button 5 down. One unit of delta stands for three clicks,
  // so 2 gives 6 and -1 gives 3; 9 is limited to what 5 would give, 15.
  const Row rows[] = {{"up by two", 2, 4, 6}, {"down by one", -1, 5, 3}, {"clamped", 9, 4, 15}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::size_t mark = window.events().size();
    EXPECT_TRUE(IsOk(input({{"action", "scroll"},
                            {"x", 0.5},
                            {"y", 0.5},
                            {"delta", row.delta},
                            {"windowId", target}})));
    // Waiting for at least the expected number lets a surplus through to the exact counts below,
    // where it shows as a wrong number and not as a timeout.
    ASSERT_TRUE(window.waitFor(
        [&](const Recording& r) { return Count(After(r, mark), "release") >= row.lines; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // nothing more may follow
    const Recording after = After(window.events(), mark);
    EXPECT_EQ(Count(after, "press"), row.lines);
    EXPECT_EQ(Count(after, "release"), row.lines);
    for (const RecordedEvent& event : after) {
      if (event.kind == "press") {
        EXPECT_EQ(event.number("button"), row.button);
      }
    }
  }
}

TEST_F(InputIntegrationTest, DragArrivesAsPressMotionAndRelease) {
  RecordingWindow& window = openWindow(Titled("Drag"));
  const std::string target = targetOf(window);
  EXPECT_TRUE(IsOk(input({{"action", "drag"},
                          {"x", 0.1},
                          {"y", 0.2},
                          {"endX", 0.9},
                          {"endY", 0.8},
                          {"windowId", target}})));
  ASSERT_TRUE(window.waitFor([](const Recording& r) { return Count(r, "release") == 1; }));
  const Recording events = window.only({"press", "motion", "release"});
  // Both indexes start past the end. If no press was recorded, press stays there and the assertion
  // after the loop fails before anything is read at that index.
  std::size_t press = events.size(), release = events.size();
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].kind == "press") press = i;
    if (events[i].kind == "release") release = i;
  }
  ASSERT_LT(press, release);
  EXPECT_EQ(events[press].number("x"), Mapped(0.1, 400));
  EXPECT_EQ(events[press].number("y"), Mapped(0.2, 300));
  EXPECT_EQ(events[release].number("x"), Mapped(0.9, 400));
  EXPECT_EQ(events[release].number("y"), Mapped(0.8, 300));
  // Twelve steps, each a motion with the left button held; the last one at the end point.
  std::size_t held = 0;
  // Starts after the press, because motion before it is merely the pointer travelling to the
  // starting point.
  for (std::size_t i = press + 1; i < release; ++i) {
    EXPECT_TRUE(events[i].number("state") & Button1Mask);
    ++held;
  }
  // A lower bound, so additional motion events during the drag do no harm.
  EXPECT_GE(held, 12u);
  // The index is valid because the release comes after the press. The pointer must have reached
  // the end point before the button went up, or the drop would happen elsewhere.
  EXPECT_EQ(events[release - 1].number("x"), Mapped(0.9, 400));
  EXPECT_FALSE(anyButtonHeld());
}

TEST_F(InputIntegrationTest, PointCoveredByADialogIsRefusedAndNothingIsPressed) {
  RecordingWindow& main = openWindow(Titled("Main", 100, 100));
  RecordingWindow& dialog = openWindow(DialogOf(main));
  const std::string target = targetOf(main);
  ASSERT_FALSE(target.empty());
  const auto [mainX, mainY] = rootOrigin(main);
  const auto [dialogX, dialogY] = rootOrigin(dialog);
  // The dialog's middle, 75 and 50 pixels into its 150 by 100, expressed as a fraction of the main
  // window. With both at their requested places, this is (200 + 75 - 100) / 399, about 0.44.
  // Measured origins are used so that frames drawn by the window manager don't spoil the sum.
  const double underX = (dialogX + 75 - mainX) / 399.0;
  const double underY = (dialogY + 50 - mainY) / 299.0;
  // A fraction of 1 or more would lie on the main window's edge or beyond it, and a refusal there
  // would say nothing about the dialog.
  ASSERT_LT(underX, 1.0);
  ASSERT_LT(underY, 1.0);

  EXPECT_EQ(input({{"action", "click"}, {"x", underX}, {"y", underY}, {"windowId", target}}),
            json({{"error", kCovered}}));
  // The dialog's title bar, which the window manager draws above it, covers the window too.
  const double titleBarY = (dialogY - 5 - mainY) / 299.0;
  // The point five pixels above the dialog's contents must still be within the main window, for
  // the same reason.
  ASSERT_GT(titleBarY, 0.0);
  EXPECT_EQ(input({{"action", "click"}, {"x", underX}, {"y", titleBarY}, {"windowId", target}}),
            json({{"error", kCovered}}));
  // A free point of the same window, as a witness that input reaches it at all.
  EXPECT_TRUE(IsOk(input({{"action", "click"}, {"x", 0.05}, {"y", 0.05}, {"windowId", target}})));
  ASSERT_TRUE(main.waitFor([](const Recording& r) { return Count(r, "release") == 1; }));
  // A single press in the whole recording, that of the free point, shows that the two refused
  // clicks pressed nothing here; the next check shows the same for the dialog.
  EXPECT_EQ(main.only({"press"}).size(), 1u);
  EXPECT_TRUE(dialog.only({"press", "release"}).empty());
  EXPECT_FALSE(anyButtonHeld());
}

TEST_F(InputIntegrationTest, DragThatMovesUnderADialogIsEndedAndTheButtonReleased) {
  RecordingWindow& main = openWindow(Titled("Main", 100, 100));
  RecordingWindow& dialog = openWindow(DialogOf(main));
  const std::string target = targetOf(main);
  const auto [mainX, mainY] = rootOrigin(main);
  const auto [dialogX, dialogY] = rootOrigin(dialog);
  const json owner = "viewer-a";
  // The pointerDown leaves the button held between requests. The owner sent with it is repeated in
  // the move below, so that the refusal can come from the dialog and not from a different viewer.
  EXPECT_TRUE(IsOk(input({{"action", "pointerDown"},
                          {"x", 0.05},
                          {"y", 0.05},
                          {"windowId", target},
                          {"_pointerOwner", owner}})));
  ASSERT_TRUE(main.waitFor([](const Recording& r) { return Count(r, "press") == 1; }));
  EXPECT_TRUE(anyButtonHeld());
  // Ten pixels inside the dialog's top-left corner.
  EXPECT_EQ(input({{"action", "pointerMove"},
                   {"x", (dialogX + 10 - mainX) / 399.0},
                   {"y", (dialogY + 10 - mainY) / 299.0},
                   {"windowId", target},
                   {"_pointerOwner", owner}}),
            json({{"error", kCovered}}));
  // Released where it last was, on the main window.
  ASSERT_TRUE(main.waitFor([](const Recording& r) { return Count(r, "release") == 1; }));
  const Recording releases = main.only({"release"});
  // Pixel 19, from 0.05 * 399 = 19.95. A release at the refused position would have gone to the
  // dialog instead.
  EXPECT_EQ(releases[0].number("x"), Mapped(0.05, 400));
  EXPECT_FALSE(anyButtonHeld());
}

TEST_F(InputIntegrationTest, WindowTargetIsRaisedAndFocusedBeforeTheClick) {
  RecordingWindow& behind = openWindow(Titled("Behind", 100, 100));
  RecordingWindow& front = openWindow(Titled("Front", 150, 150));
  // The front window has to be active first; otherwise the window behind might still be active and
  // the click would not show that the helper changed anything.
  ASSERT_TRUE(waitUntilActive(front.window()));
  const std::string target = targetOf(behind);

  // The middle of the window behind is covered by the front one until the helper raises it.
  EXPECT_TRUE(IsOk(input({{"action", "click"}, {"x", 0.5}, {"y", 0.5}, {"windowId", target}})));
  ASSERT_TRUE(behind.waitFor([](const Recording& r) { return Count(r, "release") == 1; }));
  EXPECT_EQ(activeWindow(), behind.window());
  const Recording events = behind.only({"focusin", "press"});
  ASSERT_FALSE(events.empty());
  // The press is the last of the two kinds, so no change of focus into the window followed the
  // click.
  EXPECT_EQ(events.back().kind, "press");
  EXPECT_GE(Count(events, "focusin"), 1u);
  EXPECT_TRUE(front.only({"press", "release"}).empty());
}

// A window that declines the keyboard focus is raised for a click and receives it, though the
// window manager never makes it active; a key for it is refused and reaches no window.
TEST_F(InputIntegrationTest, AWindowThatDeclinesTheFocusIsClickedOnceRaised) {
  WindowOptions declining = Titled("No focus", 100, 100);
  declining.takesFocus = false;
  RecordingWindow& behind = openWindow(declining);
  RecordingWindow& front = openWindow(Titled("Front", 150, 150));
  ASSERT_TRUE(waitUntilActive(front.window()));
  const std::string target = targetOf(behind);

  EXPECT_TRUE(IsOk(input({{"action", "click"}, {"x", 0.5}, {"y", 0.5}, {"windowId", target}})));
  ASSERT_TRUE(behind.waitFor([](const Recording& r) { return Count(r, "release") == 1; }));
  EXPECT_TRUE(front.only({"press", "release"}).empty());
  EXPECT_NE(activeWindow(), behind.window());

  // A click goes to the window under the pointer, but a key goes to the one with the focus.
  // Sending it regardless would type into another window, so the request has to fail.
  EXPECT_EQ(input({{"action", "key"}, {"key", "Enter"}, {"windowId", target}}),
            json({{"error", "The selected application could not receive focus."}}));
  // Clicks still work after the refused key. The recording is cumulative, hence the second
  // release.
  EXPECT_TRUE(IsOk(input({{"action", "click"}, {"x", 0.5}, {"y", 0.5}, {"windowId", target}})));
  ASSERT_TRUE(behind.waitFor([](const Recording& r) { return Count(r, "release") == 2; }));
  EXPECT_TRUE(behind.only({"key"}).empty());
  EXPECT_TRUE(front.only({"key"}).empty());
}

// Caps Lock and Num Lock on: text still arrives as written, and the locks are on again after it.
// Characters that both the main block and the keypad have come from the main block, which a
// terminal in application-keypad mode does not turn into escape sequences.
TEST_F(InputIntegrationTest, TypedTextIgnoresLockedModifiersAndAvoidsTheKeypad) {
  RecordingWindow& window = openWindow(Titled("Locks"));
  const std::string target = targetOf(window);
  const unsigned locks = (1 << 1) | (1 << 4);  // Lock (Caps Lock) and Mod2 (Num Lock here)
  ASSERT_TRUE(LockModifiers(locks, locks));
  // Read back before typing: if the locks had not taken hold, the test would pass without trying
  // them.
  ASSERT_EQ(LockedModifiers() & locks, locks);

  // The mixed case shows Caps Lock, which left on would turn "Hello" into "hELLO". The digits and
  // + * - / are the characters found on both the main block and the keypad.
  const std::string text = "Hello World äÖ 42 a+b*c-7/2";
  EXPECT_TRUE(IsOk(input({{"action", "text"}, {"text", text}, {"windowId", target}})));
  EXPECT_TRUE(window.waitFor([&](const Recording& r) { return TypedText(r) == text; }))
      << TypedText(window.events());
  for (const RecordedEvent& press : KeyPresses(window.events())) {
    SCOPED_TRACE(press.fields.at("name"));
    // rfind from position 0 can match just at the start, so 0 means that the key's name begins
    // with KP_, as keypad keys do.
    EXPECT_NE(press.fields.at("name").rfind("KP_", 0), 0u);
  }
  EXPECT_EQ(LockedModifiers() & locks, locks) << "the locks are on again";
  // Both bits in the mask with a value of 0 switches the two locks off.
  LockModifiers(locks, 0);
  EXPECT_FALSE(anyKeyHeld());
}

TEST_F(InputIntegrationTest, TypedTextArrivesWholeAndTheKeymapIsPutBack) {
  RecordingWindow& window = openWindow(Titled("Typing"));
  const std::string target = targetOf(window);
  // Taken before any text is sent. Characters that the layout lacks are typed by mapping them to
  // spare keycodes for a while, and the map must equal this copy afterwards.
  const std::vector<unsigned long> before = keyboardMap();
  ASSERT_FALSE(before.empty());

  // Characters of the layout (with and without Shift), characters it lacks, one outside the
  // Basic Multilingual Plane, and a line break.
  const std::string text = "é€😀中 aZ!\n";
  EXPECT_TRUE(IsOk(input({{"action", "text"}, {"text", text}, {"windowId", target}})));
  // The line break is typed as the Return key, whose text is a carriage return.
  const std::string expected = "é€😀中 aZ!\r";
  EXPECT_TRUE(window.waitFor([&](const Recording& r) { return TypedText(r) == expected; }))
      << TypedText(window.events());
  // The emoji is one key press, not two.
  EXPECT_EQ(KeyPresses(window.events()).size(), 9u);
  EXPECT_EQ(keyboardMap(), before);
  EXPECT_FALSE(anyKeyHeld());
}

TEST_F(InputIntegrationTest, TextLongerThanTheSparePoolArrivesWhole) {
  RecordingWindow& window = openWindow(Titled("Long text"));
  const std::string target = targetOf(window);
  const std::vector<unsigned long> before = keyboardMap();
  // 300 different ideographs, none on the layout: the spare keycodes come round many times.
  std::u32string ideographs;
  for (char32_t c = 0x4E00; c < 0x4E00 + 300; ++c) ideographs += c;
  std::string text;
  for (const char32_t c : ideographs) {
    // UTF-8 in three bytes, which fits the whole range used here. U+4E00 becomes E4 B8 80: the top
    // four bits, then six, then six.
    text += static_cast<char>(0xE0 | (c >> 12));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
  EXPECT_TRUE(IsOk(input({{"action", "text"}, {"text", text}, {"windowId", target}})));
  EXPECT_TRUE(window.waitFor([&](const Recording& r) { return TypedText(r) == text; }))
      << TypedText(window.events());
  // Spare keycodes that were mapped again and again must also end as they began, not with the
  // mapping of an earlier round.
  EXPECT_EQ(keyboardMap(), before);
}

TEST_F(InputIntegrationTest, LongTextOfLayoutCharactersArrivesWholeAndInOrder) {
  RecordingWindow& window = openWindow(Titled("Layout text"));
  const std::string target = targetOf(window);
  // The limit of one text, every printable ASCII character (with and without Shift) in turn:
  // typed without pauses, none may be lost or reordered.
  std::string text;
  // The 95 printable characters run from the space to "~". A thousand makes ten full rounds and 50
  // characters more, so neighbours differ throughout and a swapped pair shows in the comparison.
  for (int i = 0; text.size() < 1000; ++i) text += static_cast<char>(' ' + i % 95);
  EXPECT_TRUE(IsOk(input({{"action", "text"}, {"text", text}, {"windowId", target}})));
  EXPECT_TRUE(window.waitFor([&](const Recording& r) { return TypedText(r) == text; }))
      << TypedText(window.events());
  EXPECT_FALSE(anyKeyHeld());
}

TEST_F(InputIntegrationTest, NamedKeysArriveAsTheirKeys) {
  RecordingWindow& window = openWindow(Titled("Keys"));
  const std::string target = targetOf(window);
  // The request's key name, then the X keysym name. Prior and Next are X's names for Page Up and
  // Page Down.
  const std::pair<const char*, const char*> rows[] = {
      {"Enter", "Return"},     {"Tab", "Tab"},       {"Backspace", "BackSpace"},
      {"Delete", "Delete"},    {"Escape", "Escape"}, {"ArrowLeft", "Left"},
      {"ArrowRight", "Right"}, {"ArrowUp", "Up"},    {"ArrowDown", "Down"},
      {"Home", "Home"},        {"End", "End"},       {"PageUp", "Prior"},
      {"PageDown", "Next"},
  };
  for (const auto& [key, keysym] : rows) {
    SCOPED_TRACE(key);
    const std::size_t mark = window.events().size();
    EXPECT_TRUE(IsOk(input({{"action", "key"}, {"key", key}, {"windowId", target}})));
    ASSERT_TRUE(
        window.waitFor([&](const Recording& r) { return Count(After(r, mark), "keyup") >= 1; }));
    const Recording keys = KeyPresses(After(window.events(), mark));
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].fields.at("name"), keysym);
    // A plain key must come without modifiers, since Shift with an arrow, for example, would
    // select text instead of moving the cursor.
    EXPECT_EQ(keys[0].number("state") & (ShiftMask | ControlMask | Mod1Mask), 0);
  }
  EXPECT_FALSE(anyKeyHeld());
}

TEST_F(InputIntegrationTest, EditingShortcutsArriveAsControlChords) {
  RecordingWindow& window = openWindow(Titled("Shortcuts"));
  const std::string target = targetOf(window);
  struct Row {
    const char* action;
    const char* keysym;
    long modifiers;
  };
  const Row rows[] = {
      {"copy", "c", ControlMask},  {"cut", "x", ControlMask},
      {"paste", "v", ControlMask}, {"selectAll", "a", ControlMask},
      {"undo", "z", ControlMask},  {"redo", "Z", ControlMask | ShiftMask},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.action);
    const std::size_t mark = window.events().size();
    EXPECT_TRUE(IsOk(input({{"action", row.action}, {"windowId", target}})));
    ASSERT_TRUE(window.waitFor([&](const Recording& r) {
      // Waits for every key of the chord to come up: Control and the letter, and Shift as well for
      // redo. A release arriving late would otherwise be counted for the next row and end its wait
      // too early.
      return Count(After(r, mark), "keyup") >= (row.modifiers & ShiftMask ? 3u : 2u);
    }));
    const Recording keys = KeyPresses(After(window.events(), mark));
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].fields.at("name"), row.keysym);
    // All four modifiers are masked in, so an unwanted Alt or Super fails as well as a missing
    // Control. Lock bits are left out of the comparison.
    EXPECT_EQ(keys[0].number("state") & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask),
              row.modifiers);
    // Nothing grabbed the keyboard on the way, the helper's look for a grab included.
    EXPECT_EQ(GrabFocusChanges(After(window.events(), mark)), 0u);
  }
  EXPECT_FALSE(anyKeyHeld());
}

TEST_F(InputIntegrationTest, ScreenshotActionsPressPrintWithTheDesktopsModifiers) {
  RecordingWindow& window = openWindow(Titled("Screenshots"));
  // The requests below name the display and not a window, so their keys go wherever the focus is.
  // This click gives it to the recording window.
  ASSERT_TRUE(
      IsOk(input({{"action", "click"}, {"x", 0.5}, {"y", 0.5}, {"windowId", targetOf(window)}})));
  const std::string display = displayTarget();
  struct Row {
    const char* action;
    bool toClipboard;
    long modifiers;
  };
  // (Print alone, "screenshotTools", is a binding of openbox's own, which takes it before any
  // window: it opens an error prompt when the screenshot program is missing.)
  const Row rows[] = {
      {"screenshotScreen", false, ShiftMask},
      {"screenshotScreen", true, ShiftMask | ControlMask},
      {"screenshotRegion", false, ShiftMask | Mod4Mask},
      {"screenshotRegion", true, ShiftMask | ControlMask | Mod4Mask},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.action);
    const std::size_t mark = window.events().size();
    EXPECT_TRUE(IsOk(
        input({{"action", row.action}, {"toClipboard", row.toClipboard}, {"windowId", display}})));
    // Looks for the release of Print itself, because the number of releases differs with the row's
    // modifiers, from two to four.
    ASSERT_TRUE(window.waitFor([&](const Recording& r) {
      for (const RecordedEvent& e : After(r, mark)) {
        if (e.kind == "keyup" && e.fields.at("name") == "Print") return true;
      }
      return false;
    }));
    const Recording keys = KeyPresses(After(window.events(), mark));
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].number("keysym"), 0xff61);  // Print, whatever Shift makes of its name
    EXPECT_EQ(keys[0].number("state") & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask),
              row.modifiers);
  }
  EXPECT_FALSE(anyKeyHeld());
}

TEST_F(InputIntegrationTest, SwitchAppStepsTheWindowManagersSwitcher) {
  RecordingWindow& first = openWindow(Titled("First", 100, 100));
  // Placed beside the first window, which ends at 500, so that neither covers the other.
  RecordingWindow& second = openWindow(Titled("Second", 600, 100));

  ASSERT_TRUE(waitUntilActive(second.window()));
  const std::string display = displayTarget();
  EXPECT_TRUE(IsOk(input({{"action", "switchApp"}, {"windowId", display}})));
  EXPECT_TRUE(waitUntilActive(first.window()));
  // Shift steps the other way, but with two windows both directions lead to the other one, so this
  // returns to the second.
  EXPECT_TRUE(IsOk(input({{"action", "switchApp"}, {"shift", true}, {"windowId", display}})));
  EXPECT_TRUE(waitUntilActive(second.window()));
  EXPECT_FALSE(anyKeyHeld());
}

TEST_F(InputIntegrationTest, HeldDragIsReleasedByTheTimer) {
  RecordingWindow& window = openWindow(Titled("Held drag"));
  const std::string target = targetOf(window);
  EXPECT_TRUE(IsOk(input({{"action", "pointerDown"},
                          {"x", 0.3},
                          {"y", 0.3},
                          {"windowId", target},
                          {"_pointerOwner", "viewer-a"}})));
  ASSERT_TRUE(window.waitFor([](const Recording& r) { return Count(r, "press") == 1; }));
  // Still held a good while later: only the expiry (5 s after the press) lets it go.
  EXPECT_FALSE(window.waitFor([](const Recording& r) { return Count(r, "release") > 0; }, 2));
  EXPECT_TRUE(anyButtonHeld());
  // Two of the five seconds have gone in the wait above, so six more leave a margin of about
  // three.
  ASSERT_TRUE(window.waitFor([](const Recording& r) { return Count(r, "release") == 1; }, 6));
  const Recording releases = window.only({"release"});
  EXPECT_EQ(releases[0].number("x"), Mapped(0.3, 400));
  EXPECT_FALSE(anyButtonHeld());
  // The same viewer as before, so of the two causes in the message it is the expiry that applies.
  // A late move must not take up the drag again with no button held.
  EXPECT_EQ(
      input({{"action", "pointerMove"},
             {"x", 0.5},
             {"y", 0.5},
             {"windowId", target},
             {"_pointerOwner", "viewer-a"}}),
      json({{"error", "Drag expired or belongs to another viewer. Release and press again."}}));
}

TEST_F(InputIntegrationTest, EndOfTheRequestStreamMidDragReleasesTheButton) {
  RecordingWindow& window = openWindow(Titled("Stream ends"));
  const std::string target = targetOf(window);
  const json owner = "viewer-a";
  EXPECT_TRUE(IsOk(input({{"action", "pointerDown"},
                          {"x", 0.2},
                          {"y", 0.2},
                          {"windowId", target},
                          {"_pointerOwner", owner}})));
  EXPECT_TRUE(IsOk(input({{"action", "pointerMove"},
                          {"x", 0.6},
                          {"y", 0.4},
                          {"windowId", target},
                          {"_pointerOwner", owner}})));
  // Ends the helper's request stream with the button still down, as happens when the worker goes
  // away.
  helper->closeInput();
  // Exit status 0 shows that the end of the stream is an ordinary stop, and waiting for it means
  // that no later request could have caused the release.
  EXPECT_EQ(helper->wait(), 0);
  ASSERT_TRUE(window.waitFor([](const Recording& r) { return Count(r, "release") == 1; }));
  const Recording releases = window.only({"release"});
  // The drag ends where the last move left it, at pixel 239 (0.6 * 399 = 239.4), not back at the
  // press, which was at 79.
  EXPECT_EQ(releases[0].number("x"), Mapped(0.6, 400));
  EXPECT_EQ(releases[0].number("y"), Mapped(0.4, 300));
  EXPECT_FALSE(anyButtonHeld());
}

TEST_F(InputIntegrationTest, LetterShortcutsUseTheKeyOfTheActiveLayoutAndGroup) {
  RecordingWindow& window = openWindow(Titled("Layouts"));
  const std::string target = targetOf(window);
  struct Row {
    const char* name;
    const char* layouts;
    int group;
    const char* action;
    // A keycode stands for a physical key whatever the layout says, so it tells which key was
    // pressed even where the active group gives that key a Cyrillic name.
    long keycode;  // 0: refused
  };
  const Row rows[] = {
      // On AZERTY the key that types "a" is where QWERTY has "q".
      {"french", "fr", 0, "selectAll", 24},
      {"russian alone has no latin letters", "ru", 0, "copy", 0},
      // Toolkits take Control with the key of the first Latin group's letter.
      {"russian and us, russian active", "ru,us", 0, "copy", 54},
      {"russian and us, us active", "ru,us", 1, "copy", 54},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(runOnDisplay({"setxkbmap", "-layout", row.layouts}), 0);
    // Comes after the layout is loaded, because the group number counts within that layout list: 1
    // is "us" in "ru,us".
    ASSERT_TRUE(lockKeyboardGroup(row.group));
    const std::size_t mark = window.events().size();
    const json reply = input({{"action", row.action}, {"windowId", target}});
    // The refused row has no key events to wait for, so the rest of the loop is skipped.
    if (row.keycode == 0) {
      EXPECT_EQ(reply,
                json({{"error", "The active keyboard layout cannot produce this shortcut."}}));
      continue;
    }
    EXPECT_TRUE(IsOk(reply));
    ASSERT_TRUE(
        window.waitFor([&](const Recording& r) { return Count(After(r, mark), "keyup") >= 2; }));
    const Recording keys = KeyPresses(After(window.events(), mark));
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].number("keycode"), row.keycode);
    EXPECT_TRUE(keys[0].number("state") & ControlMask);
  }
}

TEST_F(InputIntegrationTest, KeycodesLeftMappedByAKilledHelperArePutBack) {
  RecordingWindow& window = openWindow(Titled("Leftovers"));
  const std::string target = targetOf(window);
  const std::vector<unsigned long> before = keyboardMap();
  // A long text of characters the layout lacks, and the helper killed while it types.
  std::string text;
  // Six hundred characters, so that the helper is still busy when the kill arrives after a handful
  // of them.
  for (int i = 0; i < 300; ++i) text += "中文";
  // Sent without waiting for the reply; killed once the first characters have arrived.
  EXPECT_TRUE(input({{"action", "text"}, {"text", text}, {"windowId", target}}, 0).is_null());
  ASSERT_TRUE(window.waitFor([](const Recording& r) { return KeyPresses(r).size() >= 4; }));
  // SIGKILL cannot be caught, so the helper has no chance to put the keymap back itself.
  kill(helper->pid(), SIGKILL);
  // Collects the ended process, so that it can no longer change the map while it is read below.
  helper->wait();
  // Proves that something was left behind; without it the last check could pass with nothing to
  // restore.
  EXPECT_NE(keyboardMap(), before);

  helper = std::make_unique<HelperProcess>(server->display());
  // The target found through the first helper is used with the second, so it must stay valid
  // across helpers. The letter "x" is on the layout and needs no spare keycode, and once its reply
  // is in, the leftovers must be gone.
  EXPECT_TRUE(IsOk(input({{"action", "text"}, {"text", "x"}, {"windowId", target}})));
  EXPECT_EQ(keyboardMap(), before);
}

}  // namespace
}  // namespace orvelle::window_helper::testing
