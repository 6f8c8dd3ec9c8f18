// Child programs run to completion for their output, as the update's unzip is run.

#include <stdlib.h>

#include <gtest/gtest.h>

#include "linux/program_output.h"

namespace orvelle::connection_app {
namespace {

TEST(RunForOutputTest, ReturnsWhatAProgramPrintedOnlyWhenItSucceeded) {
  EXPECT_EQ(RunForOutput("/bin/sh", {"-c", "printf 'a\\nb'; echo noise >&2"}, {}), "a\nb");
  EXPECT_EQ(RunForOutput("/bin/sh", {"-c", "printf partial; exit 3"}, {}), std::nullopt);
  EXPECT_EQ(RunForOutput("/bin/sh", {"-c", "kill -9 $$"}, {}), std::nullopt);
  EXPECT_EQ(RunForOutput("/nonexistent/program", {}, {}), std::nullopt);
  // Arguments are passed as they are, never through a shell.
  EXPECT_EQ(RunForOutput("/bin/echo", {"$(id)", "a b"}, {}), "$(id) a b\n");
}

TEST(RunForOutputTest, RunsWithoutTheNamedVariablesInASessionOfItsOwn) {
  ::setenv("ORVELLE_TEST_REMOVED", "1", 1);
  ::setenv("ORVELLE_TEST_KEPT", "2", 1);
  std::optional<std::string> seen = RunForOutput(
      "/bin/sh", {"-c", "echo ${ORVELLE_TEST_REMOVED-unset} ${ORVELLE_TEST_KEPT-unset}"},
      {"ORVELLE_TEST_REMOVED"});
  ::unsetenv("ORVELLE_TEST_REMOVED");
  ::unsetenv("ORVELLE_TEST_KEPT");
  EXPECT_EQ(seen, "unset 2\n");

  // The program leads its own session: its session id is its process id.
  std::optional<std::string> ids =
      RunForOutput("/bin/sh", {"-c", "echo $$; cut -d' ' -f6 /proc/$$/stat"}, {});
  ASSERT_TRUE(ids);
  const std::size_t split = ids->find('\n');
  EXPECT_EQ(ids->substr(0, split + 1), ids->substr(split + 1));
}

TEST(RunForOutputTest, ReadsALongOutputWhole) {
  // Far more than a pipe holds: the program must not stall on a full pipe.
  std::optional<std::string> output =
      RunForOutput("/bin/sh", {"-c", "head -c 3000000 /dev/zero"}, {});
  ASSERT_TRUE(output);
  EXPECT_EQ(output->size(), 3'000'000u);
}

}  // namespace
}  // namespace orvelle::connection_app
