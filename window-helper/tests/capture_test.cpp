// Capture: sizes and limits, quality, both ladders, the frame-size limit, the completion outcomes
// and the reply line.

#include <cmath>
#include <functional>
#include <limits>

#include "base64.h"
#include "capture.h"
#include "helper_fixture.h"
#include "messages.h"

namespace orvelle::window_helper::testing {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The braces hold two pairs that begin with strings, which nlohmann::json reads as an object, not
// as an array of arrays.
json CaptureRequest(json params) { return {{"method", "capture"}, {"params", std::move(params)}}; }

class CaptureTest : public HelperTest {};

// Points and pixels must stay apart: a frame of 100 by 50 points at scale 2 gives a picture of 200
// by 100 pixels, while sourceWidth and sourceHeight remain 100 and 50. The identifier "9:4" joins
// the window's id with its application's process id, and only the 9 may reach the capture source.
TEST_F(CaptureTest, AWindowAtScaleTwoAnswersPixelsAndPoints) {
  desktop.content.windows = {{9, 0, {40, 30, 100, 50}, "w", OwningApplication{4, "App"}}};
  desktop.scale = 2;
  const json reply = answer(CaptureRequest({{"windowId", "9:4"}}));
  ASSERT_TRUE(reply.contains("result")) << reply;
  const json& result = reply["result"];
  EXPECT_EQ(result["mimeType"], "image/png");
  EXPECT_EQ(result["width"], 200);
  EXPECT_EQ(result["height"], 100);
  EXPECT_EQ(result["sourceWidth"], 100.0);
  EXPECT_EQ(result["sourceHeight"], 50.0);
  EXPECT_EQ(result["pixelScale"], 2.0);
  // The six members checked above and the image make seven, so a member added to the reply fails
  // here.
  EXPECT_EQ(result.size(), 7u);
  const auto bytes = Base64DecodeStrict(result["image"].get<std::string>());
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->size(), 2000u);  // the fake PNG

  ASSERT_EQ(desktop.captures().size(), 1u);
  const CaptureConfiguration configuration = desktop.captures()[0];
  EXPECT_EQ(configuration.width, 200);
  EXPECT_EQ(configuration.height, 100);
  // A window is captured without the pointer and without its shadow; a display, in the next test,
  // with the pointer.
  EXPECT_FALSE(configuration.showsCursor);
  EXPECT_TRUE(configuration.ignoresShadow);
  const CaptureSource source = desktop.captureSources()[0];
  EXPECT_EQ(source.kind, CaptureSource::Kind::kWindow);
  EXPECT_EQ(source.id, 9u);
}

// Runs the same request with the picture delivered inside the platform call and from another
// thread, since the reply may not depend on which of the two happens.
TEST_F(CaptureTest, ADisplayIsCapturedWithThePointer) {
  for (Delivery delivery : {Delivery::kInline, Delivery::kThread}) {
    desktop.captureDelivery = delivery;
    const json reply = answer(CaptureRequest({{"windowId", "display:3"}, {"encoding", "jpeg"}}));
    ASSERT_TRUE(reply.contains("result")) << reply;
    EXPECT_EQ(reply["result"]["mimeType"], "image/jpeg");
    EXPECT_EQ(reply["result"]["width"], 1280);
    EXPECT_EQ(reply["result"]["height"], 1024);
  }
  for (const CaptureSource& source : desktop.captureSources()) {
    EXPECT_EQ(source.kind, CaptureSource::Kind::kDisplay);
    EXPECT_EQ(source.id, 3u);
    // The display's frame starts at 1920 in global points, so the source has to carry the
    // display's real origin rather than zero.
    EXPECT_EQ(source.frame.x, 1920);
  }
  for (const CaptureConfiguration& configuration : desktop.captures())
    EXPECT_TRUE(configuration.showsCursor);
}

TEST(CapturePlanning, SizesLimitsAndQuality) {
  struct Row {
    const char* name;
    Rect frame;
    float scale;
    json params;
    int width;  // 0: refused with the dimensions message
    int height;
    double quality;
  };
  // A NaN fails each ordered comparison, so it slips through a check written the wrong way round.
  // The table uses it twice: as a scale it has to count as 1, as a frame width it has to be
  // refused.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Some rows worked through: 1964 * 1280 / 3024 is 831.3, so the height is 831; 15 * 500 / 1000
  // is 7.5 and becomes 8; 4 * 320 / 16000 is 0.08 and is raised to 2. 8000 x 8000 is 64,000,000
  // pixels and passes, 8001 x 8000 is 64,008,000 and does not. The frame 20000 wide is refused
  // although maxWidth would have brought it down to 1280. Quality true counts as 1 percent, 0.01,
  // and is lifted to 0.3.
  const Row rows[] = {
      {"display, JPEG, maxWidth 1280",
       {0, 0, 3024, 1964},
       1,
       {{"encoding", "jpeg"}, {"maxWidth", 1280}},
       1280,
       831,
       0.86},
      {"maxWidth below 320 limits to 320",
       {0, 0, 1000, 500},
       1,
       {{"encoding", "jpeg"}, {"maxWidth", 100}},
       320,
       160,
       0.86},
      {"maxWidth above 3840 limits to 3840",
       {0, 0, 6000, 3000},
       1,
       {{"encoding", "jpeg"}, {"maxWidth", 5000}},
       3840,
       1920,
       0.86},
      {"maxWidth never enlarges",
       {0, 0, 800, 600},
       1,
       {{"encoding", "jpeg"}, {"maxWidth", 1280}},
       800,
       600,
       0.86},
      {"maxWidth is ignored for PNG",
       {0, 0, 3024, 1964},
       1,
       {{"maxWidth", 1280}},
       3024,
       1964,
       0.86},
      {"maxWidth 0 is no limit",
       {0, 0, 3024, 1964},
       1,
       {{"encoding", "jpeg"}, {"maxWidth", 0}},
       3024,
       1964,
       0.86},
      {"negative maxWidth is no limit",
       {0, 0, 3024, 1964},
       1,
       {{"encoding", "jpeg"}, {"maxWidth", -4}},
       3024,
       1964,
       0.86},
      {"maxWidth as text",
       {0, 0, 3024, 1964},
       1,
       {{"encoding", "jpeg"}, {"maxWidth", "1280px"}},
       1280,
       831,
       0.86},
      {"a half rounds away from zero",
       {0, 0, 1000, 15},
       1,
       {{"encoding", "jpeg"}, {"maxWidth", 500}},
       500,
       8,
       0.86},
      {"the height stays at least 2",
       {0, 0, 16000, 4},
       1,
       {{"encoding", "jpeg"}, {"maxWidth", 320}},
       320,
       2,
       0.86},
      {"a fractional limit truncates the width",
       {0, 0, 2000, 1000},
       1,
       {{"encoding", "jpeg"}, {"maxWidth", 1280.7}},
       1280,
       640,
       0.86},
      {"encoding names are exact",
       {0, 0, 3024, 1964},
       1,
       {{"encoding", "JPEG"}, {"maxWidth", 1280}},
       3024,
       1964,
       0.86},
      {"points round up to pixels", {0, 0, 100.2, 50.1}, 1, json::object(), 101, 51, 0.86},
      {"a scale below 1 counts as 1", {0, 0, 100, 50}, 0.5f, json::object(), 100, 50, 0.86},
      {"a scale that is not a number counts as 1",
       {0, 0, 100, 50},
       static_cast<float>(nan),
       json::object(),
       100,
       50,
       0.86},
      {"8000 x 8000 is allowed", {0, 0, 8000, 8000}, 1, json::object(), 8000, 8000, 0.86},
      {"16384 x 2 is allowed", {0, 0, 16384, 2}, 1, json::object(), 16384, 2, 0.86},
      {"8001 x 8000 is too many pixels", {0, 0, 8001, 8000}, 1, json::object(), 0, 0, 0},
      {"16385 x 2 is too wide", {0, 0, 16385, 2}, 1, json::object(), 0, 0, 0},
      {"1 point high is too small", {0, 0, 100, 1}, 1, json::object(), 0, 0, 0},
      {"the limit is checked before maxWidth",
       {0, 0, 20000, 100},
       1,
       {{"encoding", "jpeg"}, {"maxWidth", 1280}},
       0,
       0,
       0},
      {"a frame that is not a number", {0, 0, nan, 100}, 1, json::object(), 0, 0, 0},
      {"quality 100 is 0.9", {0, 0, 100, 100}, 1, {{"quality", 100}}, 100, 100, 0.9},
      {"quality 10 is 0.3", {0, 0, 100, 100}, 1, {{"quality", 10}}, 100, 100, 0.3},
      {"quality 55", {0, 0, 100, 100}, 1, {{"quality", 55}}, 100, 100, 0.55},
      {"quality as text", {0, 0, 100, 100}, 1, {{"quality", "70%"}}, 100, 100, 0.7},
      {"quality null is absent", {0, 0, 100, 100}, 1, {{"quality", nullptr}}, 100, 100, 0.86},
      {"quality true is 1 percent", {0, 0, 100, 100}, 1, {{"quality", true}}, 100, 100, 0.3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new desktop for each row keeps one row's scale from reaching the next.
    FakeDesktop desktop;
    desktop.scale = row.scale;
    // The frame goes in as a display target directly, so no content list or identifier has to
    // match it.
    const Target target = DisplayInfo{1, row.frame};
    const std::variant<CapturePlan, Failure> planned = PlanCapture(desktop, target, row.params);
    // A refused row ends here, because reading a CapturePlan out of a variant that holds a Failure
    // would throw.
    if (row.width == 0) {
      ASSERT_TRUE(std::holds_alternative<Failure>(planned));
      EXPECT_EQ(std::get<Failure>(planned).message, messages::kCaptureDimensions);
      continue;
    }
    // The message after << is evaluated only when the assertion fails. That matters, since
    // std::get<Failure> would throw on a variant that holds a plan.
    ASSERT_TRUE(std::holds_alternative<CapturePlan>(planned)) << std::get<Failure>(planned).message;
    const CapturePlan& plan = std::get<CapturePlan>(planned);
    EXPECT_EQ(plan.configuration.width, row.width);
    EXPECT_EQ(plan.configuration.height, row.height);
    EXPECT_DOUBLE_EQ(plan.quality, row.quality);
    // Guards the rows with scale 0.5 and NaN: both must come out as at least 1, and a NaN left in
    // the plan would fail this comparison too.
    EXPECT_GE(plan.pixelScale, 1);
  }
}

// The first step is the requested quality and the second is the smaller of that and 0.55, but the
// last is 0.35 whatever was asked. So 0.3 gives 0.3, 0.3, 0.35, where the final step is higher
// than the two before it. The PNG fallback takes no quality and has five fixed steps.
TEST(CaptureLadders, TheJpegLadderIsExactlyThreeSteps) {
  EXPECT_THAT(JpegLadder(0.9), ElementsAre(0.9, 0.55, 0.35));
  EXPECT_THAT(JpegLadder(0.86), ElementsAre(0.86, 0.55, 0.35));
  EXPECT_THAT(JpegLadder(0.3), ElementsAre(0.3, 0.3, 0.35));
  EXPECT_THAT(PngFallbackLadder(), ElementsAre(0.95, 0.9, 0.8, 0.65, 0.45));
}

// Drives the encoders through made-up sizes and compares the exact calls, which shows both that a
// ladder goes on after a picture that is too large or failed and that it stops at the first one
// that fits.
TEST_F(CaptureTest, EncodingStopsAtTheFirstStepWithinTheLimit) {
  // Builds a size function that puts factors greater than `above` one byte over the limit and the
  // others exactly on it. With over(0.5) the factors 0.86 and 0.55 are too large and 0.35 fits;
  // over(1) lets each step fit, over(0) none.
  const auto over = [](double above) {
    return [above](double factor) -> std::optional<std::size_t> {
      return factor > above ? kFrameSizeLimit + 1 : kFrameSizeLimit;  // exactly the limit fits
    };
  };
  struct Row {
    const char* name;
    json params;
    // Gives the encoded size for a factor; nothing means that the encoding failed. pngSize follows
    // the same rule.
    std::function<std::optional<std::size_t>(double)> jpegSize;
    std::optional<std::size_t> pngSize;
    std::vector<std::string> calls;
    std::string mimeType;  // empty: the frame-size error
  };
  const std::vector<Row> rows = {
      {"JPEG fits at once", {{"encoding", "jpeg"}}, over(1), 10, {"jpeg 0.86"}, "image/jpeg"},
      {"JPEG steps down to 0.35",
       {{"encoding", "jpeg"}},
       over(0.5),
       10,
       {"jpeg 0.86", "jpeg 0.55", "jpeg 0.35"},
       "image/jpeg"},
      {"JPEG with nothing within the limit",
       {{"encoding", "jpeg"}},
       over(0),
       10,
       {"jpeg 0.86", "jpeg 0.55", "jpeg 0.35"},
       ""},
      {"a failed JPEG encoding is skipped",
       {{"encoding", "jpeg"}, {"quality", 40}},
       [](double factor) -> std::optional<std::size_t> {
         // Quality 40 makes the ladder 0.4, 0.4, 0.35. The two equal steps both fail, and both are
         // still tried before 0.35 yields 10 bytes.
         if (factor == 0.4) return std::nullopt;
         return 10;
       },
       10,
       {"jpeg 0.4", "jpeg 0.4", "jpeg 0.35"},
       "image/jpeg"},
      {"PNG at exactly the limit", json::object(), over(0), kFrameSizeLimit, {"png"}, "image/png"},
      {"PNG over the limit falls back to JPEG",
       json::object(),
       over(0.85),
       kFrameSizeLimit + 1,
       {"png", "jpeg 0.95", "jpeg 0.9", "jpeg 0.8"},
       "image/jpeg"},
      {"a failed PNG falls back too",
       json::object(),
       over(1),
       std::nullopt,
       {"png", "jpeg 0.95"},
       "image/jpeg"},
      {"PNG with nothing within the limit",
       json::object(),
       over(0),
       kFrameSizeLimit + 1,
       {"png", "jpeg 0.95", "jpeg 0.9", "jpeg 0.8", "jpeg 0.65", "jpeg 0.45"},
       ""},
  };
  // The fake encoders keep one call list for the whole test, so this marks where the current row's
  // calls begin. Without it each row would be compared with the calls of the rows before it as
  // well.
  std::size_t seen = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    encoders.jpegSize = row.jpegSize;
    encoders.pngSize = [size = row.pngSize] { return size; };
    json params = row.params;
    params["windowId"] = "100:42";
    const json reply = answer(CaptureRequest(params));
    const std::vector<std::string> calls = encoders.calls();
    EXPECT_THAT(std::vector<std::string>(calls.begin() + seen, calls.end()),
                ElementsAreArray(row.calls));
    seen = calls.size();
    if (row.mimeType.empty()) {
      EXPECT_THAT(reply, IsError(messages::kFrameTooLarge));
    } else {
      ASSERT_TRUE(reply.contains("result")) << reply;
      EXPECT_EQ(reply["result"]["mimeType"], row.mimeType);
    }
  }
}

// Covers the ways a capture can end without a picture. The service's own text is passed on as it
// is, but an empty text would make an empty error, so ErrorReply puts the general invalid-request
// message in its place. A completion with neither picture nor error has a message of its own, as
// does one that never comes.
TEST_F(CaptureTest, CompletionOutcomes) {
  struct Row {
    const char* name;
    Delivery delivery;
    std::optional<std::string> error;
    bool neither;
    std::string_view expected;
  };
  const Row rows[] = {
      {"the service's error", Delivery::kThread, "The window is not on screen", false,
       "The window is not on screen"},
      {"the service's error, inline", Delivery::kInline, "Stopped", false, "Stopped"},
      {"neither picture nor error", Delivery::kThread, std::nullopt, true,
       messages::kCaptureFailed},
      {"an error without a description", Delivery::kThread, "", false, messages::kInvalidRequest},
      {"no completion in time", Delivery::kNever, std::nullopt, false, messages::kCaptureTimedOut},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    desktop.captureDelivery = row.delivery;
    desktop.captureError = row.error;
    desktop.captureNeither = row.neither;
    // Only the row that waits for nothing gets the short limit, which keeps the test quick. The
    // others get the long one, so that a slow delivery thread is not mistaken for a timeout.
    setLimits(row.delivery == Delivery::kNever ? kShortLimit : kLongLimit);
    EXPECT_THAT(answer(CaptureRequest({{"windowId", "display:7"}})), IsError(row.expected));
  }
  // None of the rows produced a picture, so no encoder may have run, not even after the timeout.
  EXPECT_TRUE(encoders.calls().empty());
}

// The late picture belongs to the display, and the request after it asks for a window. The 800 by
// 600 size shows that the second reply was made from its own picture, and the single PNG call that
// the late one was dropped before encoding.
TEST_F(CaptureTest, ALateCaptureNeitherAnswersNorEncodesForTheNextRequest) {
  // Must be set before the first request and changed before the second, as the delivery is a
  // setting of the shared desktop and not of one capture.
  desktop.captureDelivery = Delivery::kLate;
  setLimits(kShortLimit);
  EXPECT_THAT(answer(CaptureRequest({{"windowId", "display:7"}})),
              IsError(messages::kCaptureTimedOut));
  // The next capture waits for its own picture while the late one arrives.
  desktop.captureDelivery = Delivery::kThread;
  setLimits(kLongLimit);
  const json reply = answer(CaptureRequest({{"windowId", "100:42"}}));
  ASSERT_TRUE(reply.contains("result")) << reply;
  EXPECT_EQ(reply["result"]["width"], 800);
  EXPECT_EQ(reply["result"]["height"], 600);
  // The abandoned one was not encoded: one PNG for the answered request.
  EXPECT_THAT(encoders.calls(), ElementsAre("png"));
}

// A capture that works inside the call (as the X11 desktop does) is given up after the same time
// as one that completes later; the stalled call's picture is neither answered nor encoded.
TEST_F(CaptureTest, ACaptureStalledInsideTheCallTimesOut) {
  desktop.captureDelivery = Delivery::kHeld;
  setLimits(kShortLimit);
  EXPECT_THAT(answer(CaptureRequest({{"windowId", "display:7"}})),
              IsError(messages::kCaptureTimedOut));
  // Read before the release below: the count of 1 proves that the reply came from the time limit
  // and not from the call returning.
  EXPECT_EQ(desktop.HeldCalls(), 1) << "answered while the platform call was still stalled";
  // Lets the stalled call finish now, so its outdated picture turns up around the second request,
  // which has to ignore it. The one PNG call at the end confirms that.
  desktop.ReleaseHeldCalls();
  desktop.captureDelivery = Delivery::kThread;
  setLimits(kLongLimit);
  const json reply = answer(CaptureRequest({{"windowId", "100:42"}}));
  ASSERT_TRUE(reply.contains("result")) << reply;
  EXPECT_EQ(reply["result"]["width"], 800);
  EXPECT_THAT(encoders.calls(), ElementsAre("png"));
}

// A second capture of the same request reuses the first one's reply only while the desktop's look
// is unchanged and everything that shapes the reply is the same; a fresh capture is what every
// other change gives. Either way the reply is what a fresh capture gives at that moment.
TEST_F(CaptureTest, TheLastReplyIsReusedOnlyWhileNothingItShowsHasChanged) {
  using Change = std::function<void(json & params)>;
  // Each row sends a request, applies `change`, and sends it again. The change can act on the
  // desktop or on the second request's params; `reused` says whether the second reply may come
  // without a new capture.
  struct Row {
    const char* name;
    json params;
    Change change;
    bool reused;
  };
  const json display = {{"windowId", "display:7"}, {"encoding", "jpeg"}, {"maxWidth", 1280}};
  const json window = {{"windowId", "100:42"}};
  const auto nothing = [](json&) {};
  const Row rows[] = {
      {"unchanged display", display, nothing, true},
      {"unchanged window", window, nothing, true},
      {"display damaged", display, [this](json&) { ++desktop.changes[7]; }, false},
      {"window damaged", window, [this](json&) { ++desktop.changes[100]; }, false},
      {"another source damaged", display, [this](json&) { ++desktop.changes[3]; }, true},
      {"pointer moved", display, [this](json&) { desktop.pointer.x += 1; }, false},
      {"pointer hidden", display, [this](json&) { desktop.pointer.visible = false; }, false},
      {"pointer shape changed", display, [this](json&) { ++desktop.pointer.shape; }, false},
      {"pointer moved over a window capture", window, [this](json&) { desktop.pointer.x += 1; },
       true},
      {"monitor resized", display,
       [this](json&) { desktop.content.displays[0].frame.width = 1600; }, false},
      {"window moved", window, [this](json&) { desktop.content.windows[0].frame.x += 5; }, false},
      {"window unmapped and mapped again", window,
       [this](json& params) {
         // Removes the window, has one request fail while it is missing, then puts the same
         // content back. The window's id, frame and change count are all as before, so only the
         // snapshot taken in between can tell that the kept picture is no longer valid. The extra
         // request is refused before any capture, so the count below still expects just one more.
         const Content before = desktop.content;
         desktop.content.windows.erase(desktop.content.windows.begin());
         EXPECT_THAT(answer(CaptureRequest(params)),
                     IsError("Selected window is no longer available. Refresh the list."));
         desktop.content = before;
       },
       false},
      {"other format", display, [](json& params) { params.erase("encoding"); }, false},
      {"other maxWidth", display, [](json& params) { params["maxWidth"] = 960; }, false},
      {"other quality", display, [](json& params) { params["quality"] = 50; }, false},
      {"other target", display, [](json& params) { params["windowId"] = "display:3"; }, false},
      {"desktop cannot tell", display, [this](json&) { desktop.tracksChanges = false; }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows alter the desktop they share, so content, change counts and pointer go back to
    // their starting values here.
    desktop.content = StandardContent();
    desktop.tracksChanges = true;
    desktop.changes.clear();
    desktop.pointer = PointerLook{};
    // Drops the previous row's reply. Otherwise this row's first request could be answered from
    // it, and the count taken below would not follow a capture of its own.
    helper.lastCapture.reset();
    ASSERT_TRUE(answer(CaptureRequest(row.params)).contains("result"));
    const std::size_t before = desktop.captures().size();

    json params = row.params;
    row.change(params);
    const json second = answer(CaptureRequest(params));
    ASSERT_TRUE(second.contains("result")) << second;
    // Counts platform captures instead of comparing pictures, because a reused and a fresh reply
    // are meant to look alike. A reused row adds 0, any other row 1.
    EXPECT_EQ(desktop.captures().size(), before + (row.reused ? 0 : 1));

    // With the kept reply gone, the next request has to capture anew. Left in place, it could be
    // given again and the comparison would only match a reply with itself.
    helper.lastCapture.reset();
    EXPECT_EQ(second, answer(CaptureRequest(params))) << "differs from a fresh capture";
  }
}

// A capture request looks at the last capture's source with its snapshot, before it names its
// target: that look stands only for the same source, never for another one captured next.
TEST_F(CaptureTest, TheLookTakenWithTheSnapshotServesOnlyItsOwnSource) {
  desktop.tracksChanges = true;
  desktop.changes[7] = 5;  // the display's look differs from the window's
  const json display = CaptureRequest({{"windowId", "display:7"}});
  const json window = CaptureRequest({{"windowId", "100:42"}});
  ASSERT_TRUE(answer(display).contains("result"));
  // Counted after the display's capture. The first window request then adds 1 and the second 0.
  // Had the window's reply been stored with the display's look, in which the change count is 5,
  // the second request would have seen a difference and captured again.
  const std::size_t before = desktop.captures().size();
  ASSERT_TRUE(answer(window).contains("result"));
  ASSERT_TRUE(answer(window).contains("result"));
  EXPECT_EQ(desktop.captures().size(), before + 1) << "the window's own look was not kept";
  ++desktop.changes[100];
  ASSERT_TRUE(answer(window).contains("result"));
  EXPECT_EQ(desktop.captures().size(), before + 2) << "a change to the window was missed";
  // The display has not changed since its capture, yet it is captured again, because the window's
  // reply has taken the place of its own: one reply is kept, not one for each source.
  ASSERT_TRUE(answer(display).contains("result"));
  EXPECT_EQ(desktop.captures().size(), before + 3);
}

// A look that stalls inside the call (behind a stalled X server) is given up after the capture's
// limit like the capture itself, and the reply kept before is not given for it.
TEST_F(CaptureTest, ALookStalledInsideTheCallTimesOut) {
  desktop.tracksChanges = true;
  const json request = CaptureRequest({{"windowId", "display:7"}});
  ASSERT_TRUE(answer(request).contains("result"));
  desktop.lookDelivery = Delivery::kHeld;
  setLimits(kShortLimit);
  EXPECT_THAT(answer(request), IsError(messages::kCaptureTimedOut));
  EXPECT_EQ(desktop.HeldCalls(), 1);
  // The stalled look is let go and looks work again before the next request, so the extra capture
  // counted below comes from the discarded reply and not from another timeout.
  desktop.ReleaseHeldCalls();
  desktop.lookDelivery = Delivery::kInline;
  setLimits(kLongLimit);
  const std::size_t before = desktop.captures().size();
  ASSERT_TRUE(answer(request).contains("result"));
  EXPECT_EQ(desktop.captures().size(), before + 1) << "the kept reply outlived the timeout";
}

// Follows a success with a failure and then two more successes, to show that the failure is not
// kept and that the older picture does not come back once the error has cleared.
TEST_F(CaptureTest, AFailedCaptureIsNeverReusedAndEndsTheReuseOfTheOneBefore) {
  desktop.tracksChanges = true;
  const json request = CaptureRequest({{"windowId", "display:7"}});
  ASSERT_TRUE(answer(request).contains("result"));
  // A failure without a change in between: the look is unchanged, the picture is not kept.
  ++desktop.changes[7];
  desktop.captureError = "The screen is locked.";
  EXPECT_THAT(answer(request), IsError("The screen is locked."));
  desktop.captureError.reset();
  const std::size_t before = desktop.captures().size();
  ASSERT_TRUE(answer(request).contains("result"));
  ASSERT_TRUE(answer(request).contains("result"));
  EXPECT_EQ(desktop.captures().size(), before + 1);  // the first fresh, the second reused
}

// Checks the line that is put together by hand against the JSON library, and then the short forms
// character by character.
TEST(ReplyLines, ImageDataGoesStraightIntoTheLine) {
  Reply reply = ResultReply({{"mimeType", "image/png"}, {"width", 3}});
  // Seven bytes are two groups of three and one left over, so the text ends in padding, and the
  // high values bring in both special characters: AAEC+vv8/Q==. This exercises the length
  // calculation as well as the writing.
  reply.image = std::vector<std::uint8_t>{0, 1, 2, 250, 251, 252, 253};
  const ReplyLine line = FormatReply(reply);
  const std::string text(line.text());
  ASSERT_EQ(text.back(), '\n');
  // Compared as parsed JSON, so the place of "image" among the members does not matter, only that
  // the line is valid and its values are right.
  EXPECT_EQ(
      json::parse(text),
      json({{"result",
             {{"mimeType", "image/png"}, {"width", 3}, {"image", Base64Encode(*reply.image)}}}}));

  // With no other members in the result there must be no comma before "image". The bytes 1, 2, 3
  // fill one group and give AQID without padding.
  Reply alone = ResultReply();
  alone.image = std::vector<std::uint8_t>{1, 2, 3};
  EXPECT_EQ(std::string(FormatReply(alone).text()), "{\"result\":{\"image\":\"AQID\"}}\n");
  EXPECT_EQ(std::string(FormatReply(ErrorReply(Error("No."))).text()), "{\"error\":\"No.\"}\n");
  EXPECT_EQ(std::string(FormatReply(ResultReply()).text()), "{\"result\":{}}\n");
}

}  // namespace
}  // namespace orvelle::window_helper::testing
