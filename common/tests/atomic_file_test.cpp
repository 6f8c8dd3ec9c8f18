#include "atomic_file.h"

#include <sys/stat.h>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace orvelle {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("atomic_file_test." + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(AtomicFileTest, ReplacesContentWithModeAndLeavesNoTemporary) {
  fs::path target = dir_ / "connection-settings.json";
  std::ofstream(target) << "old";
  ASSERT_TRUE(WriteFileAtomically(target, "{\"run\":true}", 0600));
  EXPECT_EQ(Slurp(target), "{\"run\":true}");
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(AtomicFileTest, ReplacesByRenameSoAnOpenReaderKeepsTheOldFile) {
  fs::path target = dir_ / "status.json";
  ASSERT_TRUE(WriteFileAtomically(target, "first"));
  std::ifstream reader(target);
  ASSERT_TRUE(WriteFileAtomically(target, "second"));
  std::string seen;
  reader >> seen;
  EXPECT_EQ(seen, "first");
  EXPECT_EQ(Slurp(target), "second");
}

TEST_F(AtomicFileTest, FailsInAMissingFolderAndOverAFolder) {
  EXPECT_FALSE(WriteFileAtomically(dir_ / "absent" / "file.json", "x"));
  fs::create_directory(dir_ / "taken");
  EXPECT_FALSE(WriteFileAtomically(dir_ / "taken", "x"));
  EXPECT_TRUE(fs::is_directory(dir_ / "taken"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(AtomicFileTest, CreatingPublishesANewFileAndNeverReplacesOne) {
  fs::path target = dir_ / "entry.desktop";
  EXPECT_FALSE(CreateFileAtomically(target, "new", 0600));
  EXPECT_EQ(Slurp(target), "new");
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::ofstream(target, std::ios::trunc) << "someone else's";
  EXPECT_EQ(CreateFileAtomically(target, "mine", 0600), std::errc::file_exists);
  EXPECT_EQ(Slurp(target), "someone else's");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

  EXPECT_EQ(CreateFileAtomically(dir_ / "absent" / "entry.desktop", "x", 0600),
            std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace orvelle
