// Pointer ownership: the state table, expiry, the guard against other viewers, coordinate mapping
// and the covering check.

#include <cmath>
#include <limits>

#include "helper_fixture.h"
#include "messages.h"
#include "pointer.h"

namespace orvelle::window_helper::testing {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The coordinates are fractions of the target, from 0 to 1, not pixels. They are plain doubles
// here, so a press with text or without an owner has to be built by hand with Input.
json Down(const char* owner, const char* target, double x, double y) {
  return Input({{"action", "pointerDown"},
                {"_pointerOwner", owner},
                {"windowId", target},
                {"x", x},
                {"y", y}});
}

// The coordinates are json rather than double so that a test can send text or null and see how a
// drag ends on an unusable position.
json Move(const char* owner, const char* target, json x, json y) {
  return Input({{"action", "pointerMove"},
                {"_pointerOwner", owner},
                {"windowId", target},
                {"x", x},
                {"y", y}});
}

// A window 100:42 at (100, 50) 800 x 600 that its application exposes, partly covered by window
// 101 at (300, 200) 400 x 300 in front of it.
class PointerTest : public HelperTest {
 protected:
  // The application in front is 9, not 42, so a press on window 100:42 first has to focus it. The
  // on-screen list runs from front to back: 101 comes first and therefore hides the part of 100
  // that it overlaps, x from 300 to 700 and y from 200 to 500.
  PointerTest() {
    desktop.frontmost = 9;
    desktop.windowsOfApplication[42] = {{1, Point{100, 50}, Size{800, 600}}};
    desktop.onScreen = {
        {101, 0, Rect{300, 200, 400, 300}},
        {100, 0, Rect{100, 50, 800, 600}},
    };
  }

  // The owner is copied while the lock is held, because expiry can clear it from another thread,
  // as the test that runs ExpirePointer on the main thread does.
  std::optional<std::string> owner() {
    std::lock_guard<PointerLock> hold(helper.pointer.lock);
    return helper.pointer.PointerOwner;
  }

  // Events since the last call, without the focusing of window targets.
  std::vector<std::string> newEvents() {
    std::vector<std::string> events;
    for (const std::string& event : desktop.events())
      if (!event.starts_with("activate") && !event.starts_with("raise") &&
          !event.starts_with("pause"))
        events.push_back(event);
    // The whole record is cleared, including the focusing events that were filtered out. A call
    // whose result is ignored therefore serves to drop the events of a test's setup.
    desktop.clearEvents();
    return events;
  }
};

TEST_F(PointerTest, StateTableOfOneDrag) {
  struct Step {
    const char* name;
    json request;
    std::string error;  // empty: an empty result
    std::vector<std::string> events;
    std::optional<std::string> ownerAfter;
  };
  const json keyOfB = Input(
      {{"action", "key"}, {"key", "Enter"}, {"windowId", "display:7"}, {"_pointerOwner", "B"}});
  const json keyOfA = Input(
      {{"action", "key"}, {"key", "Enter"}, {"windowId", "display:7"}, {"_pointerOwner", "A"}});
  const std::string expired(messages::kDragExpired);
  const std::string another(messages::kAnotherViewerDragging);
  // The steps share one helper, so each starts from the owner and button state that the one before
  // it left; moving or removing a row changes what later rows mean. Points on display:7 follow
  // from its 1920 x 1080 size: 0.5 gives 0.5 x 1919 = 959.5 across and 0.5 x 1079 = 539.5 down. A
  // release without an owner ends anybody's drag, whereas an owner that does not match, such as
  // "B" or the number 5, leaves it alone and still gets an empty result.
  const std::vector<Step> steps = {
      {"A presses",
       Down("A", "display:7", 0.5, 0.5),
       "",
       {"moved 959.5,539.5", "leftDown 959.5,539.5"},
       "A"},
      {"B moves", Move("B", "display:7", 1, 1), expired, {}, "A"},
      {"B presses a key", keyOfB, another, {}, "A"},
      {"input without owner",
       Input({{"action", "key"}, {"key", "Enter"}, {"windowId", "display:7"}}),
       another,
       {},
       "A"},
      {"B presses", Down("B", "display:7", 0, 0), another, {}, "A"},
      {"B releases its nothing",
       Input({{"action", "pointerUp"}, {"_pointerOwner", "B"}}),
       "",
       {},
       "A"},
      {"releasePointer of B",
       json{{"method", "releasePointer"}, {"params", {{"owner", "B"}}}},
       "",
       {},
       "A"},
      {"an owner that is not a string matches nothing",
       json{{"method", "releasePointer"}, {"params", {{"owner", 5}}}},
       "",
       {},
       "A"},
      {"A moves on another target", Move("A", "display:3", 1, 1), expired, {}, "A"},
      {"A may type during its drag", keyOfA, "", {"key Return @desktop"}, "A"},
      {"A drags", Move("A", "display:7", 1, 1), "", {"leftDragged 1919,1079"}, "A"},
      {"A presses again",
       Down("A", "display:7", 0, 0),
       "",
       {"leftUp 1919,1079", "moved 0,0", "leftDown 0,0"},
       "A"},
      {"A moves out of range",
       Move("A", "display:7", 1.5, 0),
       std::string(messages::kInvalidPosition),
       {"leftUp 0,0"},
       std::nullopt},
      {"A moves after the end", Move("A", "display:7", 0, 0), expired, {}, std::nullopt},
      {"A presses with an empty owner",
       Down("", "display:7", 0, 0),
       std::string(messages::kMissingOwner),
       {},
       std::nullopt},
      {"A presses without an owner",
       Input({{"action", "pointerDown"}, {"windowId", "display:7"}, {"x", 0}, {"y", 0}}),
       std::string(messages::kMissingOwner),
       {},
       std::nullopt},
      {"A presses at a position given as text",
       Input({{"action", "pointerDown"},
              {"_pointerOwner", "A"},
              {"windowId", "display:7"},
              {"x", "0.5"},
              {"y", 0}}),
       std::string(messages::kInvalidPosition),
       {},
       std::nullopt},
      {"A presses once more",
       Down("A", "display:7", 0, 1),
       "",
       {"moved 0,1079", "leftDown 0,1079"},
       "A"},
      {"pointerUp without owner ends any drag",
       Input({{"action", "pointerUp"}}),
       "",
       {"leftUp 0,1079"},
       std::nullopt},
      {"A presses", Down("A", "display:7", 1, 0), "", {"moved 1919,0", "leftDown 1919,0"}, "A"},
      {"releasePointer without owner ends any drag",
       json{{"method", "releasePointer"}},
       "",
       {"leftUp 1919,0"},
       std::nullopt},
      {"releasePointer with nothing held",
       json{{"method", "releasePointer"}},
       "",
       {},
       std::nullopt},
      {"A presses", Down("A", "display:7", 1, 0), "", {"moved 1919,0", "leftDown 1919,0"}, "A"},
      {"A releases",
       Input({{"action", "pointerUp"}, {"_pointerOwner", "A"}}),
       "",
       {"leftUp 1919,0"},
       std::nullopt},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const json reply = answer(step.request);
    if (step.error.empty())
      EXPECT_THAT(reply, IsEmptyResult());
    else
      EXPECT_THAT(reply, IsError(step.error));
    // Events are compared for refused requests too: an empty list shows that the refusal sent
    // nothing to the desktop, and a lone leftUp that it also ended the drag.
    EXPECT_THAT(newEvents(), ElementsAreArray(step.events));
    EXPECT_EQ(owner(), step.ownerAfter);
  }
}

TEST_F(PointerTest, AFailedMoveEndsTheDragAtTheLastPoint) {
  struct Row {
    const char* name;
    std::function<void()> change;
    json x;
    std::string_view error;
  };
  // At x 0.5 and y 0.4 the point is (499.5, 289.6), which window 101 covers as well. The first and
  // fourth rows still expect their own errors, so Accessibility and focus have to be checked
  // before covering. The last row uses 0.4, which maps to 419.6 across, and has only the covering
  // left to fail on.
  const Row rows[] = {
      {"Accessibility withdrawn", [this] { desktop.accessibility = false; }, 0.5,
       messages::kAccessibilityRequired},
      {"position not a number", [] {}, "0.5", messages::kInvalidPosition},
      {"position missing", [] {}, nullptr, messages::kInvalidPosition},
      {"another application came to the front", [this] { desktop.frontmost = 9; }, 0.5,
       messages::kFocusChanged},
      {"the point is covered", [] {}, 0.4, messages::kCovered},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The first row withdraws this, and without it the press of the next row would be refused. The
    // changed frontmost application needs no such reset, since a press on a window focuses it
    // again.
    desktop.accessibility = true;
    ASSERT_THAT(answer(Down("A", "100:42", 0, 0)), IsEmptyResult());
    // This move sets the point where the button must later come up: 100 + 0.1 x 799 = 179.9 across
    // and 50 down. The failed move must not release at its own target, nor at the point of the
    // press.
    ASSERT_THAT(answer(Move("A", "100:42", 0.1, 0)), IsEmptyResult());
    newEvents();
    row.change();
    json move = Move("A", "100:42", row.x, 0.4);
    // A null in the table stands for an absent key, so it is taken out of the request instead of
    // being sent as null.
    if (row.x.is_null()) move["params"].erase("x");
    EXPECT_THAT(answer(move), IsError(row.error));
    EXPECT_THAT(newEvents(), ElementsAre("leftUp 179.9,50"));
    EXPECT_FALSE(owner().has_value());
  }
}

TEST_F(PointerTest, ADragOnADisplayNeverChecksFocusOrCovering) {
  ASSERT_THAT(answer(Down("A", "display:7", 0, 0)), IsEmptyResult());
  // The same change ends a drag on window 100:42 with kFocusChanged; a display belongs to no
  // application whose focus could be lost.
  desktop.frontmost = 9;
  desktop.onScreen.clear();  // every point of a window would count as covered
  EXPECT_THAT(answer(Move("A", "display:7", 0.25, 0.5)), IsEmptyResult());
  EXPECT_EQ(owner(), "A");
}

TEST_F(PointerTest, ADragOnACoveredPointNeverStarts) {
  // The middle of the window is (499.5, 349.5), inside window 101. The refusal has to come before
  // the button goes down, or a press would reach the wrong window and leave a drag without an
  // owner.
  EXPECT_THAT(answer(Down("A", "100:42", 0.5, 0.5)), IsError(messages::kCovered));
  EXPECT_FALSE(owner().has_value());
  EXPECT_FALSE(desktop.leftButtonDown());
}

TEST_F(PointerTest, APressOnAWindowFocusesItAndMapsIntoItsFrame) {
  EXPECT_THAT(answer(Down("A", "100:42", 1, 0)), IsEmptyResult());
  // The raw events are read here because newEvents would hide the focusing. The order matters: the
  // window is activated and raised and given 80 ms before the pointer moves and presses. Position
  // 1 maps to 100 + 799 = 899, the last column inside, as 900 is already outside.
  EXPECT_THAT(desktop.events(), ElementsAre("activate 42", "raise 42 1", "pause 80ms",
                                            "moved 899,50", "leftDown 899,50"));
  EXPECT_EQ(owner(), "A");
}

TEST_F(PointerTest, AFailedSecondPressOfTheHolderStillEndsItsDrag) {
  struct Row {
    const char* name;
    double x;
    std::string_view error;
  };
  // Both presses fail for a reason found in the new position, yet the old drag ends at its own
  // point (100, 50). The holder's earlier button press is thus released even when no new one can
  // follow.
  const Row rows[] = {
      {"covered", 0.5, messages::kCovered},
      {"out of range", 2, messages::kInvalidPosition},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_THAT(answer(Down("A", "100:42", 0, 0)), IsEmptyResult());
    newEvents();
    EXPECT_THAT(answer(Down("A", "100:42", row.x, 0.5)), IsError(row.error));
    EXPECT_THAT(newEvents(), ElementsAre("leftUp 100,50"));
    EXPECT_FALSE(owner().has_value());
    EXPECT_FALSE(desktop.leftButtonDown());
  }
}

TEST_F(PointerTest, ADragExpiresBetweenFiveAndFiveAndAHalfSecondsAfterItsLastPressOrMove) {
  // Ticks every 0.5 s on the main thread, at a phase unrelated to the press.
  desktop.advance(0.3);
  const double pressed = desktop.uptime();
  ASSERT_THAT(answer(Down("A", "display:7", 0.5, 0.5)), IsEmptyResult());
  double released = 0;
  // The limit of 1010 keeps the loop finite if the drag never expires; released then stays 0 and
  // the first check below fails.
  for (double t = 1000.5; t < 1010 && released == 0; t += 0.5) {
    desktop.advance(t - desktop.uptime());
    mainThread.runAndWait([&] { ExpirePointer(helper); });
    if (!owner()) released = t;
  }
  EXPECT_GT(released - pressed, 5.0);
  EXPECT_LE(released - pressed, 5.5);
  EXPECT_FALSE(desktop.leftButtonDown());
  EXPECT_THAT(answer(Move("A", "display:7", 0.5, 0.5)), IsError(messages::kDragExpired));
}

TEST_F(PointerTest, EveryMoveRenewsTheDeadline) {
  ASSERT_THAT(answer(Down("A", "display:7", 0.5, 0.5)), IsEmptyResult());
  desktop.advance(4);
  ASSERT_THAT(answer(Move("A", "display:7", 0.6, 0.5)), IsEmptyResult());
  // By now 8 s have passed since the press but only 4 s since the move, so the drag survives only
  // if the move set a new deadline.
  desktop.advance(4);
  ExpirePointer(helper);
  EXPECT_EQ(owner(), "A");
  desktop.advance(1);  // exactly at the deadline the drag still lives
  ExpirePointer(helper);
  EXPECT_EQ(owner(), "A");
  desktop.advance(0.01);
  ExpirePointer(helper);
  EXPECT_FALSE(owner().has_value());
  // Expiry releases at the last point moved to, 0.6 x 1919 = 1151.4, not at the press. Only the
  // last event is looked at because the press and the drag are still in the record.
  EXPECT_THAT(newEvents().back(), "leftUp 1151.4,539.5");
}

TEST(CoordinateMapping, EdgesAndInvalidPositions) {
  const Rect frame{100, 50, 800, 600};
  const double infinity = std::numeric_limits<double>::infinity();
  struct Row {
    const char* name;
    json x, y;
    std::optional<Point> point;
  };
  // A fraction is multiplied by the size less one and added to the origin: 1 gives 100 + 799 = 899
  // and 50 + 599 = 649. Values outside 0 to 1 are refused rather than clamped, even by as little
  // as 0.0001.
  const Row rows[] = {
      {"top left", 0, 0, Point{100, 50}},
      {"1 is the last point inside", 1, 1, Point{899, 649}},
      {"true and false count as 1 and 0", true, false, Point{899, 50}},
      {"below 0", -0.0001, 0, std::nullopt},
      {"above 1", 0, 1.0000001, std::nullopt},
      {"text is not a number", "0.5", 0.5, std::nullopt},
      {"null", nullptr, 0.5, std::nullopt},
      {"an array", json::array({0.5}), 0.5, std::nullopt},
      {"infinite", infinity, 0.5, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::optional<Point> point = MapPoint(frame, json{{"x", row.x}, {"y", row.y}}, "x", "y");
    // This has to stop the test on a mismatch, because the code below reads row.point whenever a
    // point came back.
    ASSERT_EQ(point.has_value(), row.point.has_value());
    if (point) {
      EXPECT_EQ(point->x, row.point->x);
      EXPECT_EQ(point->y, row.point->y);
    }
  }
  EXPECT_FALSE(MapPoint(frame, json{{"x", 0.5}}, "x", "y").has_value());

  // One rounding, not two: 0.1 x 1919 + 100 differs in its last bit when computed in two steps.
  const std::optional<Point> fused =
      MapPoint(Rect{100, 0, 1920, 10}, json{{"x", 0.1}, {"y", 0}}, "x", "y");
  ASSERT_TRUE(fused.has_value());
  // The comparison is exact on purpose: a tolerance would hide the last-bit difference this case
  // exists for.
  EXPECT_EQ(fused->x, 291.90000000000003);
}

TEST(CoveringCheck, TheFrontmostOrdinaryWindowAtThePointDecides) {
  const WindowInfo target{100, 0, {100, 50, 800, 600}, "t", OwningApplication{42, "App"}};
  FakeDesktop desktop;
  // The list is searched from the front, and the first window that counts and contains the point
  // decides: the point is free only if that window is the target. At (700, 250) window 101 has
  // just ended, since 300 + 400 is outside it, so 100 decides. At (900, 100) the target has ended
  // as well and 102 behind it is found, which means covered.
  desktop.onScreen = {
      {900, 25, Rect{0, 0, 2000, 2000}},   // a panel above everything: never covers
      {901, 0, std::nullopt},              // bounds that cannot be read: skipped
      {101, 0, Rect{300, 200, 400, 300}},  // in front of the target
      {100, 0, Rect{100, 50, 800, 600}},
      {102, 0, Rect{0, 0, 2000, 2000}},  // behind the target
  };
  struct Row {
    const char* name;
    Point point;
    bool free;
  };
  const Row rows[] = {
      {"inside the target", {150, 100}, true},
      {"the left and top edges are inside", {100, 50}, true},
      {"the right edge is outside", {900, 100}, false},
      {"the bottom edge is outside", {150, 650}, false},
      {"just inside the bottom right", {899.99, 649.99}, true},
      {"in front: another window", {350, 250}, false},
      {"at the right edge of the front window the target shows", {700, 250}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(VerifyPoint(desktop, target, row.point), row.free);
  }
  desktop.onScreen = {{100, 0, Rect{100, 50, 800, 600}}};
  // With no window at the point there is none to match the target, so the answer is the same as
  // for a covered point.
  EXPECT_FALSE(VerifyPoint(desktop, target, Point{50, 50})) << "outside every window is covered";
}

// Windows in the list with their frames: a title bar covers what lies behind it, and the target's
// own title bar and borders are not the target.
TEST(CoveringCheck, FramesCoverAndTheTargetsOwnFrameIsNotTheTarget) {
  const WindowInfo target{100, 0, {100, 50, 800, 600}, "t", OwningApplication{42, "App"}};
  FakeDesktop desktop;
  // The first rectangle is the window with its frame, the second its content. Window 101 has a
  // title bar 20 high and borders 1 wide, so (350, 190) and (299.5, 250) lie on its frame although
  // the target's content is behind them. The target's frame reaches to 98 + 804 = 902, but its
  // content ends at 900, so (901, 100) is refused.
  desktop.onScreen = {
      {101, 0, Rect{299, 180, 402, 321}, Rect{300, 200, 400, 300}},  // a dialog in front
      {100, 0, Rect{98, 30, 804, 622}, Rect{100, 50, 800, 600}},
  };
  struct Row {
    const char* name;
    Point point;
    bool free;
  };
  const Row rows[] = {
      {"inside the target", {150, 100}, true},
      {"on the dialog's title bar", {350, 190}, false},
      {"on the dialog's left border", {299.5, 250}, false},
      {"in the dialog", {350, 250}, false},
      {"on the target's title bar", {150, 40}, false},
      {"on the target's right border", {901, 100}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(VerifyPoint(desktop, target, row.point), row.free);
  }
}

}  // namespace
}  // namespace orvelle::window_helper::testing
