// The view one tick derives, at a fixed time: freshness and expiry at their edges, which file is
// consulted, and the counts and targets as the worker wrote them.

#include <gtest/gtest.h>

#include "internet_time.h"
#include "status_view.h"

namespace orvelle::connection_app {

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// The times in the rows are offsets from this instant, which is passed into DeriveStatusView, so
// no result depends on when the test runs. The parse result is dereferenced without a check, so
// the text must stay one the parser accepts.
const auto kNow = *ParseInternetDateTime("2026-03-01T12:00:00.000Z", FractionalSeconds::kRequired);

// The default update time lies one second before kNow, well inside the six-second limit, so rows
// that test something else start from a fresh connection.
Json Connected(const std::string& updatedAt = "2026-03-01T11:59:59.000Z") {
  return {{"state", "connected"}, {"message", "Up"}, {"updatedAt", updatedAt}};
}

// The counts and targets are Json rather than numbers and lists, so that a row can pass 2.5, "3",
// true or a bare string just as a file might hold them. The default expiry is 30 seconds after
// kNow.
Json Viewing(Json viewers, Json controllers = 0, Json targets = Json::array({"A", "B"}),
             const std::string& expiresAt = "2026-03-01T12:00:30.000Z") {
  return {{"viewers", viewers},
          {"controllers", controllers},
          {"targets", targets},
          {"expiresAt", expiresAt}};
}

// Rows are filled by position, inputs first and expected results after them, so a field added or
// moved here has to be followed in every row.
struct Row {
  const char* name;
  // An empty optional stands for a file that yields nothing, here and for viewing.
  std::optional<Json> connection;
  std::optional<Json> viewing;
  // Expected.
  bool fresh;
  // True only in rows where the connection is both fresh and connected.
  bool readsViewing;
  std::string statusText;
  bool connectedTitle;
  bool disconnectEnabled;
  std::string heading;
  std::string detail;
  SharingColour colour;
};

TEST(DeriveStatusView, FollowsTheFilesAndTheTime) {
  // Expected as both status text and detail whenever the connection is absent, stale or has no
  // usable time.
  const std::string gone = "Starting connection helper…";
  // The connection's own message comes first, then the fixed line, when no unexpired viewing is
  // there to describe.
  const std::string idle = "Up\nNo active viewers.";
  // Freshness ends at exactly six seconds in either direction: 11:59:54.001 is 5.999 s old and
  // fresh, 11:59:54.000 is 6 s old and stale. Expiry is strict too: a viewing that expires at kNow
  // is already over, one millisecond later it still counts. A controller count above zero selects
  // "Being controlled", so -1 falls back to "Being viewed" although it is printed as written.
  const Row rows[] = {
      {"absent", std::nullopt, Viewing(2), false, false, gone, false, false, "Disconnected", gone,
       SharingColour::kNormal},
      {"updated 5.999 s ago", Connected("2026-03-01T11:59:54.001Z"), std::nullopt, true, true, "Up",
       true, true, "Connected", idle, SharingColour::kNormal},
      {"updated 6 s ago", Connected("2026-03-01T11:59:54.000Z"), Viewing(2), false, false, gone,
       false, false, "Disconnected", gone, SharingColour::kNormal},
      {"updated 5.999 s ahead", Connected("2026-03-01T12:00:05.999Z"), std::nullopt, true, true,
       "Up", true, true, "Connected", idle, SharingColour::kNormal},
      {"updated 6 s ahead", Connected("2026-03-01T12:00:06.000Z"), std::nullopt, false, false, gone,
       false, false, "Disconnected", gone, SharingColour::kNormal},
      {"updated in whole seconds", Connected("2026-03-01T11:59:58Z"), std::nullopt, true, true,
       "Up", true, true, "Connected", idle, SharingColour::kNormal},
      {"updatedAt not a time", Connected("yesterday"), std::nullopt, false, false, gone, false,
       false, "Disconnected", gone, SharingColour::kNormal},
      {"updatedAt a number", Json{{"state", "connected"}, {"message", "Up"}, {"updatedAt", 1}},
       std::nullopt, false, false, gone, false, false, "Disconnected", gone,
       SharingColour::kNormal},
      {"fresh, not connected: viewing not consulted",
       Json{
           {"state", "connecting"}, {"message", "Dialling"}, {"updatedAt", "2026-03-01T12:00:00Z"}},
       Viewing(2, 1), true, false, "Dialling", false, true, "Disconnected", "Dialling",
       SharingColour::kNormal},
      {"viewed", Connected(), Viewing(2), true, true, "Up", true, true, "Being viewed",
       "2 viewer(s) · 0 controller(s)\nA, B", SharingColour::kViewed},
      {"expires exactly now", Connected(),
       Viewing(2, 1, Json::array({"A"}), "2026-03-01T12:00:00.000Z"), true, true, "Up", true, true,
       "Connected", idle, SharingColour::kNormal},
      {"expires a millisecond from now", Connected(),
       Viewing(2, 1, Json::array({"A"}), "2026-03-01T12:00:00.001Z"), true, true, "Up", true, true,
       "Being controlled", "2 viewer(s) · 1 controller(s)\nA", SharingColour::kControlled},
      {"counts as written", Connected(), Viewing(2.5, "3"), true, true, "Up", true, true,
       "Being controlled", "2.5 viewer(s) · 3 controller(s)\nA, B", SharingColour::kControlled},
      {"a truth value as a count", Connected(), Viewing(true, false), true, true, "Up", true, true,
       "Being viewed", "1 viewer(s) · 0 controller(s)\nA, B", SharingColour::kViewed},
      {"negative controllers", Connected(), Viewing(1, -1), true, true, "Up", true, true,
       "Being viewed", "1 viewer(s) · -1 controller(s)\nA, B", SharingColour::kViewed},
      {"targets that are not names", Connected(),
       Viewing(1, 0, Json::array({"A", 5, nullptr, "B"})), true, true, "Up", true, true,
       "Being viewed", "1 viewer(s) · 0 controller(s)\nA, B", SharingColour::kViewed},
      {"targets not a list", Connected(), Viewing(1, 0, "A"), true, true, "Up", true, true,
       "Being viewed", "1 viewer(s) · 0 controller(s)\n", SharingColour::kViewed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Starts again for each row, so the check below catches a viewing file read needlessly as well
    // as one read twice.
    int reads = 0;
    // Viewing is handed over as a callback, not a value, which is what makes it observable whether
    // the file was consulted at all.
    StatusView view = DeriveStatusView(
        row.connection,
        [&] {
          ++reads;
          return row.viewing;
        },
        kNow);
    EXPECT_EQ(view.fresh, row.fresh);
    EXPECT_EQ(reads, row.readsViewing ? 1 : 0);
    EXPECT_EQ(view.statusText, row.statusText);
    EXPECT_EQ(view.title,
              row.connectedTitle ? "Orvelle Remote Control ●" : "Orvelle Remote Control ○");
    EXPECT_EQ(view.disconnectEnabled, row.disconnectEnabled);
    EXPECT_EQ(view.heading, row.heading);
    EXPECT_EQ(view.detail, row.detail);
    EXPECT_EQ(view.colour, row.colour);
  }
}

}  // namespace

}  // namespace orvelle::connection_app
