/*
 * Tests the checks that decide who may talk to the console, by access token and by host and
 * origin, and the viewing-status.json file that ViewingReport writes. The access checks are plain
 * calls whose answers are compared directly. The report tests hand ViewingReport times counted
 * from one start, so its quiet periods pass without any sleeping. What a test notes reaches the
 * file only through update, and the fixture reads that file back from a temporary folder.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "access_guard.h"
#include "json_io.h"
#include "viewing_report.h"

namespace orvelle::demo {
namespace {

TEST(AccessGuard, TokensAreLongRandomAndHexadecimal) {
  auto first = NewAccessToken();
  auto second = NewAccessToken();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size(), 32u);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(TokenMatches(*first, *first));
  EXPECT_FALSE(TokenMatches(*first, *second));
  // A prefix one digit short must fail as well, so a match needs the full 32 characters.
  EXPECT_FALSE(TokenMatches(first->substr(0, 31), *first));
  EXPECT_FALSE(TokenMatches("", *first));
}

TEST(AccessGuard, HostAndOriginMustNameTheConsoleItself) {
  struct Row {
    const char* name;
    const char* host;
    std::optional<std::string> origin;
    bool hostAllowed;
    bool originAllowed;
  };
  // A missing origin passes while a present but empty one does not, which is why the column is
  // optional. The rows with the right host and a wrong origin show that the two checks answer
  // separately.
  const Row rows[] = {
      {"own address", "127.0.0.1:8123", std::nullopt, true, true},
      {"own origin", "127.0.0.1:8123", "http://127.0.0.1:8123", true, true},
      {"localhost name", "localhost:8123", "http://localhost:8123", false, false},
      {"other port", "127.0.0.1:8124", "http://127.0.0.1:8124", false, false},
      {"rebound name", "attacker.example:8123", "http://attacker.example", false, false},
      {"no port", "127.0.0.1", "http://127.0.0.1", false, false},
      {"https origin", "127.0.0.1:8123", "https://127.0.0.1:8123", true, false},
      {"opaque origin", "127.0.0.1:8123", "null", true, false},
      {"trailing slash", "127.0.0.1:8123", "http://127.0.0.1:8123/", true, false},
      {"empty host", "", std::string(), false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(HostAllowed(row.host, 8123), row.hostAllowed);
    EXPECT_EQ(OriginAllowed(row.origin, 8123), row.originAllowed);
  }
}

class ViewingReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "viewing-report-XXXXXX");
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::optional<nlohmann::json> written() {
    return ReadJsonObjectFile(folder_ / "viewing-status.json", 1 << 16);
  }
  std::filesystem::path folder_;
  ViewingReport::Clock::time_point start_ = ViewingReport::Clock::now();
  std::chrono::system_clock::time_point wall_ = std::chrono::system_clock::now();
};

TEST_F(ViewingReportTest, ViewingThenControllingThenGoneWhenThePageIsQuiet) {
  ViewingReport report(folder_);
  report.noteViewing(start_, "Full desktop · Display 1");
  report.update(start_, wall_);
  auto viewing = written();
  ASSERT_TRUE(viewing);
  EXPECT_EQ((*viewing)["viewers"], 1);
  EXPECT_EQ((*viewing)["controllers"], 0);
  EXPECT_EQ((*viewing)["targets"], nlohmann::json::array({"Full desktop · Display 1"}));
  EXPECT_GT((*viewing)["expiresAt"].get<std::string>(), "");

  report.noteControlling(start_ + std::chrono::seconds(1));
  report.update(start_ + std::chrono::seconds(1), wall_);
  ASSERT_TRUE(written());
  EXPECT_EQ((*written())["controllers"], 1);

  // Input stops; the page still asks for frames.
  report.noteViewing(start_ + std::chrono::seconds(5), "");
  // The last input is now 4 s old, past the 3 s limit, while the request just noted keeps viewing
  // on; its empty target leaves the earlier title in place.
  report.update(start_ + std::chrono::seconds(5), wall_);
  ASSERT_TRUE(written());
  EXPECT_EQ((*written())["controllers"], 0);
  EXPECT_EQ((*written())["targets"], nlohmann::json::array({"Full desktop · Display 1"}));

  // The last request is 5 s old, over the 4 s limit, so update takes back the file it wrote.
  report.update(start_ + std::chrono::seconds(10), wall_);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "viewing-status.json"));
}

TEST_F(ViewingReportTest, AReportItDidNotWriteIsLeftAlone) {
  { std::ofstream(folder_ / "viewing-status.json") << R"({"viewers":2})"; }
  ViewingReport report(folder_);
  // Nothing was noted and this object has written nothing, so update finds no viewing and no
  // report of its own to remove.
  report.update(start_, wall_);
  ASSERT_TRUE(written());
  EXPECT_EQ((*written())["viewers"], 2);
}

}  // namespace
}  // namespace orvelle::demo
