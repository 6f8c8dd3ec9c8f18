#include "bounded_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

namespace orvelle {
namespace {

namespace fs = std::filesystem;

class BoundedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("bounded_file_test." + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Write(const char* name, const std::string& content) {
    std::ofstream(dir_ / name, std::ios::binary) << content;
    return dir_ / name;
  }

  fs::path dir_;
};

TEST_F(BoundedFileTest, RegularFilesUpToTheLimitAreRead) {
  EXPECT_EQ(ReadBoundedFile(Write("empty", ""), 10), "");
  EXPECT_EQ(ReadBoundedFile(Write("exact", "0123456789"), 10), "0123456789");
  EXPECT_FALSE(ReadBoundedFile(Write("over", "0123456789A"), 10));
  std::string binary("a\0b\xff", 4);
  EXPECT_EQ(ReadBoundedFile(Write("binary", binary), 4), binary);
}

// Each of these once blocked the reader for good or grew its memory without end; all read as
// absent, at once.
TEST_F(BoundedFileTest, AnythingButARegularFileReadsAsAbsentWithoutWaiting) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_ / "zero-link");
  fs::create_symlink(Write("target", "{}"), dir_ / "file-link");
  fs::create_directory(dir_ / "folder");
  // Sparse: a gigabyte on paper, no room on disk.
  const fs::path huge = dir_ / "huge";
  std::ofstream(huge).close();
  fs::resize_file(huge, std::uintmax_t{1} << 30);

  struct Row {
    const char* name;
    fs::path path;
  } rows[] = {
      {"FIFO without a writer", dir_ / "fifo"},
      {"link to /dev/zero", dir_ / "zero-link"},
      {"/dev/zero itself", "/dev/zero"},
      {"link to a regular file", dir_ / "file-link"},
      {"folder", dir_ / "folder"},
      {"1 GiB file", huge},
      {"missing file", dir_ / "missing"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    struct rusage before, after;
    ::getrusage(RUSAGE_SELF, &before);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ReadBoundedFile(row.path, 4 << 20));
    // A read that blocks never returns; a minute tells it from a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    ::getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kilobytes grown";
  }
}

// A FIFO with a writer that never stops would stream without end; the kind check refuses it before
// any byte is read.
TEST_F(BoundedFileTest, AFifoWithAWriterIsNotRead) {
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "{}", 2), 2);
  EXPECT_FALSE(ReadBoundedFile(fifo, 4 << 20));
  ::close(writer);
  ::close(reader);
}

TEST_F(BoundedFileTest, TheIdentityTellsAReplacedFileApart) {
  FileIdentity first, again, replaced;
  const fs::path path = Write("entry", "one");
  ASSERT_TRUE(ReadBoundedFile(path, 10, &first));
  ASSERT_TRUE(ReadBoundedFile(path, 10, &again));
  EXPECT_EQ(first, again);
  struct stat attributes {};
  ASSERT_EQ(::stat(path.c_str(), &attributes), 0);
  EXPECT_EQ(first, (FileIdentity{attributes.st_dev, attributes.st_ino}));

  fs::rename(Write("other", "two"), path);
  ASSERT_TRUE(ReadBoundedFile(path, 10, &replaced));
  EXPECT_NE(first, replaced);
}

}  // namespace
}  // namespace orvelle
