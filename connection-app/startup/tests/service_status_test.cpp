/*
 * Checks the service line's exact wording, the button's state and the rule for starting a probe.
 * The functions take the time and all state as arguments, so no test here waits or opens a socket.
 */
#include "startup/service_status.h"

#include <gtest/gtest.h>

namespace orvelle::connection_app {
namespace {

using namespace std::chrono_literals;

TEST(ServiceStatusTest, TwoLinesAndTheButton) {
  ServiceView view = ServiceStatusView(true, false, true);
  EXPECT_EQ(view.text,
            "Startup registered · Screen Sharing enabled\n"
            "Unlock uses Apple's service; startup begins after sign-in.");
  EXPECT_EQ(view.buttonTitle, "Server unregister");
  EXPECT_TRUE(view.buttonEnabled);

  // Flips all three inputs at once, so each text and the button must change.
  view = ServiceStatusView(false, true, false);
  EXPECT_EQ(view.text,
            "Startup not registered · Screen Sharing needs approval in Settings\n"
            "Unlock uses Apple's service; startup begins after sign-in.");
  EXPECT_EQ(view.buttonTitle, "Register as service");
  EXPECT_FALSE(view.buttonEnabled);
}

TEST(ServiceStatusTest, ProbeDue) {
  // A fixed time instead of the real clock makes the 15 second limit exact: 15 s is not yet due,
  // 15 s and 1 ms is.
  const auto now = std::chrono::steady_clock::time_point(1'000'000s);
  struct Row {
    const char* name;
    bool running;
    std::optional<std::chrono::steady_clock::time_point> last;
    bool due;
  };
  const Row rows[] = {
      {"never probed", false, std::nullopt, true},
      {"never probed, but one is running", true, std::nullopt, false},
      {"15 s ago exactly", false, now - 15s, false},
      {"just over 15 s ago", false, now - 15s - 1ms, true},
      {"over 15 s ago, one running", true, now - 60s, false},
      {"a second ago", false, now - 1s, false},
      {"in the future", false, now + 60s, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The trace above names the row when this fails.
    EXPECT_EQ(ProbeDue(row.running, row.last, now), row.due);
  }
}

}  // namespace
}  // namespace orvelle::connection_app
