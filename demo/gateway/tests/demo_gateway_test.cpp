// The demo's gateway as scripts/demo runs it: it tells where it listens and which certificate to
// pin, and the app's own fetch gets the release from it on that pin alone.

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <file_text.h>
#include <gtest/gtest.h>
#include <poll_until.h>
#include <x_server.h>

#include "update/update_fetch.h"
#include "update/update_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvelle::testing::FileText;

// Gives each test its own temporary folder, which holds the release and also receives what the
// gateway writes. gateway_ is the pid of a child not yet reaped, or -1; code that reaps it must
// reset it, so that the destructor does not signal a pid the system may have given to another
// process.
class DemoGatewayTest : public ::testing::Test {
 protected:
  DemoGatewayTest() {
    // mkdtemp replaces the X's in place, so it needs a writable string of its own.
    std::string pattern = (fs::temp_directory_path() / "demo-gateway-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
    fs::create_directories(folder_ / "release");
  }
  ~DemoGatewayTest() override {
    // Reached with a live gateway when a failed assertion left the test early; SIGKILL cannot be
    // caught, so the blocking wait comes to an end.
    if (gateway_ > 0) {
      ::kill(gateway_, SIGKILL);
      ::waitpid(gateway_, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // Polls for what the gateway writes once it listens.
  bool Listening() {
    bool ended = false;
    const bool listening = orvelle::testing::PollUntil(
        [&] {
          // The test reads both files, so one of them alone is not enough.
          if (fs::exists(folder_ / "server.txt") && fs::exists(folder_ / "pin.txt")) return true;
          int status = 0;
          // WNOHANG keeps the poll going while the gateway runs. A gateway that has ended stops
          // the wait at once, not after 60 seconds, and this call has then reaped it.
          ended = ::waitpid(gateway_, &status, WNOHANG) == gateway_;
          return ended;
        },
        60s, 20ms);
    if (ended) gateway_ = -1;
    // The poll also succeeds on an early end, so ended has to tell the two outcomes apart.
    return listening && !ended;
  }

  fs::path folder_;
  pid_t gateway_ = -1;
};

// The app's fetch refuses what it cannot trust, so a wrong pin must fail where the right one works.
TEST_F(DemoGatewayTest, ServesTheReleaseOverThePinnedCertificate) {
  const std::string manifest = R"({"version":"2026.1.2.3","sha256":"00","bytes":7})";
  // The explicit length keeps the zero byte near the end, where a plain C string would stop: 2 + 2
  // + 14 + 2 = 20 bytes.
  const std::string archive("PK\3\4 archive bytes\0\1", 20);
  // Each temporary stream closes at the end of its statement, so both files are complete before
  // the gateway starts.
  std::ofstream(folder_ / "release/latest.json", std::ios::binary) << manifest;
  std::ofstream(folder_ / "release/release.zip", std::ios::binary) << archive;
  gateway_ = orvelle::testing::StartProcess(
      {DEMO_GATEWAY, (folder_ / "release").string(), folder_.string()});
  ASSERT_GT(gateway_, 0);
  ASSERT_TRUE(Listening());
  const std::string origin = "https://" + FileText(folder_ / "server.txt");
  const std::string pin = FileText(folder_ / "pin.txt");
  EXPECT_EQ(origin.rfind("https://127.0.0.1:", 0), 0u) << origin;
  ASSERT_EQ(pin.size(), 64u);

  const std::string folder = orvelle::connection_app::kUpdatePlatformFolder;
  std::string error;
  EXPECT_EQ(orvelle::connection_app::UpdateFetch(origin + folder + "latest.json", 4096, pin, error),
            manifest)
      << error;
  // The limit is the archive's exact size, so a body that just reaches the limit must still be
  // accepted.
  EXPECT_EQ(orvelle::connection_app::UpdateFetch(origin + folder + "release.zip", archive.size(),
                                                 pin, error),
            archive)
      << error;
  std::string otherPin = pin;
  // Changes one digit and keeps the length: a leading 0 becomes 1, anything else becomes 0, so the
  // result differs from the real pin.
  otherPin[0] = otherPin[0] == '0' ? '1' : '0';
  EXPECT_FALSE(
      orvelle::connection_app::UpdateFetch(origin + folder + "latest.json", 4096, otherPin, error));

  // Ctrl-C in scripts/demo ends it cleanly.
  ASSERT_EQ(::kill(gateway_, SIGTERM), 0);
  int status = -1;
  ASSERT_EQ(::waitpid(gateway_, &status, 0), gateway_);
  gateway_ = -1;
  // A gateway killed by the signal would fail here: it has to handle SIGTERM and exit with 0
  // itself.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(DemoGatewayTest, ARunWithoutAReleaseSaysWhy) {
  const orvelle::testing::ProcessResult result = orvelle::testing::RunProcess(
      {DEMO_GATEWAY, (folder_ / "release").string(), folder_.string()});
  // The constructor made the release folder but nothing filled it.
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("no latest.json and release.zip"), std::string::npos) << result.err;
  EXPECT_FALSE(fs::exists(folder_ / "server.txt"));
}

}  // namespace
