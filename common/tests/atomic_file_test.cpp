/*
 * Runs the atomic writers on real files in a scratch folder and checks what a reader sees, which
 * entries are left and which error comes back. Replacing must swap in a whole new file, while
 * creating must refuse an existing one. The last two tests produce or plant abandoned temporaries
 * and check which of them the next write clears. Folder entries are counted or listed as proof, so
 * the folder has to start out empty.
 */
#include "atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

namespace orvelle {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened also reads as "", so tests that care about absence ask fs::exists
// or look at the error code.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The process id in the name keeps test processes running at once out of each other's folder.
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

// The reader opens the target before the second write but reads only after it. A rename leaves its
// open inode alone; rewriting in place would have shown it "second".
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

// The one entry left is the folder "taken", so a failed write has to remove its temporary as well.
TEST_F(AtomicFileTest, FailsInAMissingFolderAndOverAFolder) {
  EXPECT_FALSE(WriteFileAtomically(dir_ / "absent" / "file.json", "x"));
  fs::create_directory(dir_ / "taken");
  EXPECT_FALSE(WriteFileAtomically(dir_ / "taken", "x"));
  EXPECT_TRUE(fs::is_directory(dir_ / "taken"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// The result is an error code, so false means success here, the reverse of WriteFileAtomically.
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

// The question comes when the whole content is on disk, so a "no" then still keeps nothing.
TEST_F(AtomicFileTest, CreatingPublishesOnlyWhatIsStillWantedOnceWritten) {
  const fs::path target = dir_ / "upload.bin";
  const std::string content(1 << 20, 'u');
  // false comes first, so in both rounds the target is absent before the call.
  for (const bool wanted : {false, true}) {
    SCOPED_TRACE(wanted ? "still wanted" : "no longer wanted");
    std::vector<std::uintmax_t> writtenSizes;
    const std::error_code error = CreateFileAtomically(target, content, 0644, [&] {
      for (const auto& entry : fs::directory_iterator(dir_))
        writtenSizes.push_back(entry.file_size());
      return wanted;
    });
    // One entry of 1 MiB shows that the callback ran once, with the temporary complete and the
    // target not yet there.
    EXPECT_EQ(writtenSizes, std::vector<std::uintmax_t>{content.size()});
    if (wanted) {
      EXPECT_FALSE(error);
      EXPECT_EQ(Slurp(target), content);
    } else {
      EXPECT_EQ(error, std::errc::operation_canceled);
      EXPECT_FALSE(fs::exists(target));
    }
    // wanted converts to the expected count: 1 for the published file, 0 after a cancel.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), wanted);
  }
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// kill -9 in the middle of writes never tore the file but left a temporary behind each time; the
// next write clears them.
TEST_F(AtomicFileTest, TheNextWriteRemovesTemporariesOfWritersKilledMidWrite) {
  const fs::path target = dir_ / "connection-settings.json";
  const std::string contents[] = {std::string(4 << 20, 'a'), std::string(4 << 20, 'b')};
  // Each writer's first write clears what the one before left, so what counts is the last kill.
  bool leftTemporary = false;
  // Makes at least 5 kills and at most 50; from the fifth on it stops as soon as the latest kill
  // left a temporary.
  for (int round = 0; round < 50 && !(round >= 5 && leftTemporary); ++round) {
    pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      // Runs until killed, so the child never gets back into the test framework. The alternating
      // contents make a mix of two writes visible as a torn file.
      for (int i = 0;; ++i) WriteFileAtomically(target, contents[i % 2]);
    }
    // Kill it once its temporary exists, which is mid-write.
    auto hasTemporary = [&] { return Names(dir_).size() > (fs::exists(target) ? 1u : 0u); };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!hasTemporary() && std::chrono::steady_clock::now() < deadline) {
    }
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    // Looked at again once the writer is gone, because it may have renamed its temporary between
    // the poll and the signal.
    leftTemporary = hasTemporary();
  }
  ASSERT_TRUE(leftTemporary) << "no writer was killed mid-write";
  if (fs::exists(target)) {
    const std::string seen = Slurp(target);
    EXPECT_TRUE(seen == contents[0] || seen == contents[1]) << "torn file";
  }

  ASSERT_TRUE(WriteFileAtomically(target, "{}"));
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"connection-settings.json"});
}

TEST_F(AtomicFileTest, ATemporaryStillBeingWrittenAndOtherNamesAreKept) {
  const fs::path target = dir_ / "status.json";
  auto plant = [&](const std::string& name) { std::ofstream(dir_ / name) << "partial"; };
  plant(".status.json.Ab3xYz");                        // stale: nobody holds it
  plant(".status.json.being1");                        // held by a live writer below
  plant(".status.json.toolong7");                      // not six characters
  plant(".status.json.ab-xyz");                        // not the characters mkstemp picks
  plant(".other.json.Ab3xYz");                         // another target's
  plant("status.json.Ab3xYz");                         // not hidden
  fs::create_directory(dir_ / ".status.json.folder");  // not a file
  // flock locks belong to the open file description, so this one conflicts with a lock tried
  // through another open, even in the same process. That lets the test play the live writer
  // itself.
  int live = ::open((dir_ / ".status.json.being1").c_str(), O_RDONLY);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);

  ASSERT_TRUE(WriteFileAtomically(target, "{}"));
  // Only ".status.json.Ab3xYz" is gone. "folder" and "being1" also have six allowed characters, so
  // the entry's kind and the lock are what must save them.
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{".other.json.Ab3xYz", ".status.json.ab-xyz",
                                                   ".status.json.being1", ".status.json.folder",
                                                   ".status.json.toolong7", "status.json",
                                                   "status.json.Ab3xYz"}));
  ::close(live);
}

}  // namespace
}  // namespace orvelle
