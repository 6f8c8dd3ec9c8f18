// Routing: which step answers which request, the parsing of lines, the Screen Recording gate, the
// content snapshot and target resolution.

#include <string>

#include "content.h"
#include "helper_fixture.h"
#include "messages.h"
#include "pointer.h"

namespace orvelle::window_helper::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// One request line with the state to set up before it and the outcome to expect. `name` only
// labels failures, and `takesSnapshot` demands exactly one content request or none.
struct RouteRow {
  const char* name;
  std::string line;
  bool screenRecording;
  bool dragHeldByA;
  const char* step;   // the step that answers
  std::string error;  // the expected error; empty: a result; kParser: the parser's text
  bool takesSnapshot;
};

// A marker, not an expected text: a row carrying it gets the looser check in the loop below, so
// the parser library may word its message as it likes.
const std::string kParser = "(the parser's description)";

// Only for requests that are valid JSON text. `dump()` throws on a string that is not UTF-8, which
// is why the rows with bad bytes spell out their lines by hand.
std::string Line(const json& request) { return request.dump() + "\n"; }

class RoutingTest : public HelperTest {};

// The rows pin down the order of the steps: parsing, the pointer releases and moves, the drag
// guard, the Screen Recording gate, then the snapshot, the target and the method. The steps up to
// the gate must answer without a snapshot. A row that meets two obstacles shows which one wins:
// the key press with a drag held and no permission is answered by the guard, not the gate.
TEST_F(RoutingTest, EachRequestIsAnsweredByTheFirstStepThatApplies) {
  // It names no `_pointerOwner`, so while A holds a drag it counts as another viewer's input. The
  // capture row reuses it as its params, where only `windowId` matters.
  const json key = {{"action", "key"}, {"key", "Enter"}, {"windowId", "display:7"}};
  const std::vector<RouteRow> rows = {
      {"a line that is not JSON", "{\"method\":\n", true, false, "parse", kParser, false},
      {"an empty line", "\n", true, false, "parse", kParser, false},
      {"a number too large for a double", "{\"method\":1e999}\n", true, false, "parse", kParser,
       false},
      {"a JSON array", "[1,2]\n", true, false, "parse", "Invalid request.", false},
      {"a JSON string", "\"windows\"\n", true, false, "parse", "Invalid request.", false},
      {"params of a wrong type", Line({{"method", "windows"}, {"params", "x"}}), true, false,
       "parse", "Invalid request.", false},
      {"params an array", Line({{"method", "windows"}, {"params", json::array()}}), true, false,
       "parse", "Invalid request.", false},
      {"a line that is not UTF-8", "{\"method\":\"windows\",\"x\":\"\xff\xfe\"}\n", true, false,
       "parse", "Invalid request.", false},
      {"an overlong UTF-8 form", "{\"method\":\"windows\",\"x\":\"\xc0\xaf\"}\n", true, false,
       "parse", "Invalid request.", false},
      {"releasePointer needs no permission", Line({{"method", "releasePointer"}}), false, true,
       "releasePointer", "", false},
      {"releasePointer with null params", Line({{"method", "releasePointer"}, {"params", nullptr}}),
       false, false, "releasePointer", "", false},
      {"pointerUp needs no permission",
       Line({{"method", "input"}, {"params", {{"action", "pointerUp"}}}}), false, true, "pointerUp",
       "", false},
      {"pointerMove without a drag",
       Line({{"method", "input"}, {"params", {{"action", "pointerMove"}, {"x", 0}, {"y", 0}}}}),
       false, false, "pointerMove", std::string(messages::kDragExpired), false},
      {"input of another viewer during a drag", Line({{"method", "input"}, {"params", key}}), true,
       true, "drag guard", std::string(messages::kAnotherViewerDragging), false},
      {"the guard comes before the gate", Line({{"method", "input"}, {"params", key}}), false, true,
       "drag guard", std::string(messages::kAnotherViewerDragging), false},
      {"a capture during a drag is not input", Line({{"method", "capture"}, {"params", key}}), true,
       true, "method", "", true},
      {"windows without Screen Recording", Line({{"method", "windows"}}), false, false,
       "Screen Recording gate", "", false},
      {"capture without Screen Recording", Line({{"method", "capture"}}), false, false,
       "Screen Recording gate", std::string(messages::kScreenRecordingRequired), false},
      {"unknown method without Screen Recording", Line({{"method", "dance"}}), false, false,
       "Screen Recording gate", std::string(messages::kScreenRecordingRequired), false},
      {"windows", Line({{"method", "windows"}}), true, false, "windows", "", true},
      {"unknown method without windowId", Line({{"method", "dance"}}), true, false, "target",
       std::string(messages::kTargetUnavailable), true},
      {"no method at all, valid target", Line({{"params", {{"windowId", "display:7"}}}}), true,
       false, "method", std::string(messages::kUnsupportedOperation), true},
      {"unknown method, valid target",
       Line({{"method", "dance"}, {"params", {{"windowId", "100:42"}}}}), true, false, "method",
       std::string(messages::kUnsupportedOperation), true},
      {"methods are case-sensitive",
       Line({{"method", "Capture"}, {"params", {{"windowId", "display:7"}}}}), true, false,
       "method", std::string(messages::kUnsupportedOperation), true},
      {"method of another type", Line({{"method", 5}, {"params", {{"windowId", "display:7"}}}}),
       true, false, "method", std::string(messages::kUnsupportedOperation), true},
      {"windowId as a number", Line({{"method", "capture"}, {"params", {{"windowId", 100}}}}), true,
       false, "target", std::string(messages::kTargetUnavailable), true},
      {"input on a valid target", Line({{"method", "input"}, {"params", key}}), true, false,
       "method", "", true},
  };
  for (const RouteRow& row : rows) {
    SCOPED_TRACE(row.name);
    // The row before may have left the permission off, and the pointerDown below has to succeed
    // before the row's own setting applies.
    desktop.screenRecording = true;
    if (row.dragHeldByA) {
      ASSERT_THAT(answer({{"method", "input"},
                          {"params",
                           {{"action", "pointerDown"},
                            {"windowId", "display:7"},
                            {"_pointerOwner", "A"},
                            {"x", 0.5},
                            {"y", 0.5}}}}),
                  IsEmptyResult());
    }
    desktop.screenRecording = row.screenRecording;
    // Read after the pointerDown above, which resolves a target and so needs a snapshot of its
    // own. The difference below then counts only what the row's line caused.
    const int snapshotsBefore = desktop.contentRequests();
    // `RouteLine` rather than `answer`, because it takes the raw line, malformed ones included,
    // and also tells which step replied.
    const Routed routed = RouteLine(helper, row.line);
    EXPECT_EQ(routed.step, row.step);
    if (row.error.empty()) {
      // The dereference in the message is evaluated only when the check fails, which is just when
      // there is an error to print.
      EXPECT_FALSE(routed.reply.error.has_value()) << *routed.reply.error;
    } else if (row.error == kParser) {
      // An ASSERT, since the next two checks dereference the error. When it fails, the rows after
      // this one do not run.
      ASSERT_TRUE(routed.reply.error.has_value());
      EXPECT_THAT(*routed.reply.error, HasSubstr("pars"));
      // Tells a line that did not parse from one that parsed but is no valid request, such as
      // `[1,2]`, which gets the fixed text.
      EXPECT_NE(*routed.reply.error, messages::kInvalidRequest);
    } else {
      // Compares an optional with a string, so a reply without an error fails here too.
      EXPECT_EQ(routed.reply.error, row.error);
    }
    EXPECT_EQ(desktop.contentRequests() - snapshotsBefore, row.takesSnapshot ? 1 : 0);
    // All rows share one helper. Without this, A's drag would last into the next row, and the
    // guard would refuse a plain key press there.
    ReleasePointer(helper, nullptr);
  }
}

// Both the listing and a capture depend on the snapshot, so both must give up with the same text.
// The empty capture list shows that the second request stopped before it took any picture.
TEST_F(RoutingTest, ASnapshotThatDoesNotArriveInTimeIsATimeout) {
  desktop.contentDelivery = Delivery::kNever;
  setLimits(kShortLimit);
  EXPECT_THAT(answer({{"method", "windows"}}), IsError(messages::kDiscoveryTimedOut));
  EXPECT_THAT(answer({{"method", "capture"}, {"params", {{"windowId", "display:7"}}}}),
              IsError(messages::kDiscoveryTimedOut));
  EXPECT_TRUE(desktop.captures().empty());
}

// A snapshot taken inside the call, stalled (an X server grabbed by another client), is given up
// after the limit as well; what it finally delivers reaches no request.
TEST_F(RoutingTest, ASnapshotStalledInsideTheCallIsATimeout) {
  // Display 99 marks the abandoned snapshot. If it leaked into the second request, the list at the
  // end would name `display:99` instead of `display:5`.
  desktop.content.displays = {{99, {0, 0, 640, 480}}};
  desktop.contentDelivery = Delivery::kHeld;
  setLimits(kShortLimit);
  EXPECT_THAT(answer({{"method", "windows"}}), IsError(messages::kDiscoveryTimedOut));
  EXPECT_EQ(desktop.HeldCalls(), 1) << "answered while the platform call was still stalled";

  desktop.ReleaseHeldCalls();
  // The second request has to succeed, so it must not run into the short limit that the first one
  // was meant to hit.
  setLimits(kLongLimit);
  desktop.content.displays = {{5, {0, 0, 640, 480}}};
  // With no windows left the list has a single entry and can be compared whole. The title counts
  // displays by position, so the display with identifier 5 is still "Display 1".
  desktop.content.windows.clear();
  const json reply = answer({{"method", "windows"}});
  // Indexing a const json with a missing key is undefined, so the test must stop here when the
  // reply is an error.
  ASSERT_TRUE(reply.contains("result")) << reply;
  EXPECT_EQ(reply["result"]["windows"],
            json::parse(R"([{"id":"display:5","title":"Full desktop · Display 1"}])"));
}

// Differs from the stalled case above in that the old snapshot is not let go before the second
// request, so two deliveries can meet in one wait. The request must pick its own, display 5, and
// not the first to come, display 99.
TEST_F(RoutingTest, ALateSnapshotNeverReachesTheRequestAfterIt) {
  // The first snapshot arrives while the second request is waiting for its own.
  desktop.content.displays = {{99, {0, 0, 640, 480}}};
  desktop.contentDelivery = Delivery::kLate;
  setLimits(kShortLimit);
  EXPECT_THAT(answer({{"method", "windows"}}), IsError(messages::kDiscoveryTimedOut));

  desktop.content.displays = {{5, {0, 0, 640, 480}}};
  desktop.content.windows.clear();
  desktop.contentDelivery = Delivery::kThread;
  // Long enough for the late snapshot to turn up during this wait. Under the short limit the
  // second request could time out first and prove nothing.
  setLimits(kLongLimit);
  const json reply = answer({{"method", "windows"}});
  ASSERT_TRUE(reply.contains("result")) << reply;
  EXPECT_EQ(reply["result"]["windows"],
            json::parse(R"([{"id":"display:5","title":"Full desktop · Display 1"}])"));
}

TEST_F(RoutingTest, SnapshotFailuresAnswerWithTheirOwnText) {
  struct Row {
    const char* name;
    Delivery delivery;
    // Unset and empty differ: unset means that no error is delivered, while an empty string is an
    // error without a description, which falls back to the fixed text.
    std::optional<std::string> error;
    bool neither;
    std::string_view expected;
  };
  const Row rows[] = {
      {"an error, inline", Delivery::kInline, "The display went away", false,
       "The display went away"},
      {"an error, from another thread", Delivery::kThread, "Declined", false, "Declined"},
      {"neither content nor error", Delivery::kThread, std::nullopt, true,
       messages::kInvalidRequest},
      {"an error without a description", Delivery::kThread, "", false, messages::kInvalidRequest},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row sets all three fields, so nothing carries over from the row before.
    desktop.contentDelivery = row.delivery;
    desktop.contentError = row.error;
    desktop.contentNeither = row.neither;
    EXPECT_THAT(answer({{"method", "windows"}}), IsError(row.expected));
    // The input has no action, yet the snapshot's error is the answer: the failure is reported
    // before the missing action can matter.
    EXPECT_THAT(answer({{"method", "input"}, {"params", {{"windowId", "display:7"}}}}),
                IsError(row.expected));
  }
}

// Absent and null params must behave alike: a release needs nothing from them, and a capture gets
// as far as looking for its target and finds no `windowId`.
TEST_F(RoutingTest, RequestsWithoutParamsActAsWithEmptyParams) {
  EXPECT_THAT(answer({{"method", "releasePointer"}}), IsEmptyResult());
  EXPECT_THAT(answer({{"method", "capture"}}), IsError(messages::kTargetUnavailable));
  EXPECT_THAT(answer({{"method", "capture"}, {"params", nullptr}}),
              IsError(messages::kTargetUnavailable));
  // Members besides method and params are ignored.
  EXPECT_THAT(answer({{"method", "releasePointer"}, {"id", 4}, {"windowId", "display:7"}}),
              IsEmptyResult());
}

// Calls `ResolveTarget` directly on a content value, without a helper, so the gate, the limits and
// the drag guard play no part.
TEST(TargetResolution, NamesDisplaysAndOrdinaryWindowsOfTheSnapshot) {
  Content content = StandardContent();
  // A later window with the same identifier never wins over the first.
  content.windows.push_back({100, 0, {0, 0, 50, 50}, "copy", OwningApplication{42, "Editor"}});
  struct Row {
    const char* name;
    nlohmann::json windowId;
    // The x is the left edge of the window's frame and tells the two windows numbered 100 apart:
    // the first gives `window:100@100`, the copy added above would give `window:100@0`.
    std::optional<std::string> resolvesTo;  // "display:N" or "window:N@x"
  };
  // A window is named by its own number and its process, so window 100 of process 42 is `100:42`.
  // Both parts have to match.
  const Row rows[] = {
      {"first display", "display:7", "display:7"},
      {"second display", "display:3", "display:3"},
      {"a display identifier is compared as text", "display:07", std::nullopt},
      {"a window with its process", "100:42", "window:100@100"},
      {"the wrong process", "100:43", std::nullopt},
      {"a small window resolves though it is not listed", "300:55", "window:300@500"},
      {"an ownerless window resolves with process 0", "400:0", "window:400@10"},
      {"a window of another layer never", "200:9", std::nullopt},
      {"a number is not an identifier", 100, std::nullopt},
      {"null is not an identifier", nullptr, std::nullopt},
      {"an unknown display", "display:8", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::optional<Target> target =
        ResolveTarget(content, nlohmann::json{{"windowId", row.windowId}});
    // Stays unset when nothing resolves, so the one comparison below covers found and not found
    // alike.
    std::optional<std::string> found;
    if (target) {
      if (const DisplayInfo* display = std::get_if<DisplayInfo>(&*target))
        found = "display:" + std::to_string(display->id);
      else
        found = "window:" + std::to_string(std::get<WindowInfo>(*target).id) + "@" +
                std::to_string(static_cast<int>(std::get<WindowInfo>(*target).frame.x));
    }
    EXPECT_EQ(found, row.resolvesTo);
  }
  // A missing `windowId`, as opposed to the null one in the rows.
  EXPECT_FALSE(ResolveTarget(content, nlohmann::json::object()).has_value());
}

}  // namespace
}  // namespace orvelle::window_helper::testing
