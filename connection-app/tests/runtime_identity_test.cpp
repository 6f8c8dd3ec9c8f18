// The identity refresh on a real temporary runtime folder.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QLabel>

#include "controller_fixture.h"

namespace orvelle::connection_app {

namespace {

// Tells a replaced file from an untouched one by its inode number. A replacement is written beside
// the old file and renamed over it; both exist for a moment, so they cannot share a number.
class RuntimeIdentityTest : public ControllerTest {
 protected:
  RuntimeIdentityTest() { MakeControllerWithWindows(); }

  // Uses lstat, so a symbolic link gives its own inode and not that of its target.
  ino_t Inode(const std::string& name) const {
    struct stat attributes {};
    ::lstat(File(name).c_str(), &attributes);
    return attributes.st_ino;
  }
  mode_t Mode(const std::string& name) const {
    struct stat attributes {};
    ::lstat(File(name).c_str(), &attributes);
    return attributes.st_mode & 07777;
  }
  // Sets the length without writing the data, so a 64 MiB file costs little time, and little space
  // where the file system keeps holes.
  void WriteSized(const std::string& name, std::uintmax_t size) const {
    Write(name, "");
    std::filesystem::resize_file(File(name), size);
  }
  QString StatusLine() const { return controller->status->text(); }
};

// Only the worker and the libraries directly in the folder get new inodes, and their contents and
// permissions must survive that.
TEST_F(RuntimeIdentityTest, ReplacesWorkerAndLibrariesWithIdenticalNewFiles) {
  Write("Tessaro", "#!/bin/sh\necho worker\n", 0755);
  // The length is given because the text begins with a zero byte, which would otherwise end it at
  // once: 2 control bytes and 13 letters and spaces make 15. The mode 0640 is unlike the worker's,
  // so a fixed mode for all copies would show.
  Write("libcore.dylib", std::string("\0\1library bytes", 15), 0640);
  // Near misses for the name rule: other extensions, an upper-case extension, a leftover copy
  // whose library is gone, a library in a subfolder and a bare extension with no name before it.
  const std::vector<std::string> untouched = {
      "Tessaro.dll",
      "Tessaro.deps.json",
      "Tessaro.runtimeconfig.json",
      "libcase.DYLIB",
      "libold.dylib.atomic-0C1D5A3E-4F5B-4C6D-8E7F-9A0B1C2D3E4F",
      "sub/libnested.dylib",
      ".dylib",
      "connection-settings.json"};
  for (const std::string& name : untouched) Write(name, "keep " + name);
  std::map<std::string, ino_t> before;
  for (const std::string& name : untouched) before[name] = Inode(name);
  const ino_t workerInode = Inode("Tessaro"), libraryInode = Inode("libcore.dylib");

  ASSERT_TRUE(controller->refreshRuntimeIdentity());

  EXPECT_NE(Inode("Tessaro"), workerInode);
  EXPECT_NE(Inode("libcore.dylib"), libraryInode);
  EXPECT_EQ(Contents("Tessaro"), "#!/bin/sh\necho worker\n");
  EXPECT_EQ(Contents("libcore.dylib"), std::string("\0\1library bytes", 15));
  EXPECT_EQ(Mode("Tessaro"), 0755u);
  EXPECT_EQ(Mode("libcore.dylib"), 0640u);
  for (const std::string& name : untouched) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Inode(name), before[name]);
  }
  // The marker holds the app's version with no line break, and is compared in that exact form at
  // the next start.
  EXPECT_EQ(Contents(".runtime-file-identity-version"), "7");
  // No temporary copy stays behind.
  for (const auto& entry : std::filesystem::directory_iterator(runtime))
    EXPECT_EQ(entry.path().filename().string().find("Tessaro.atomic-"), std::string::npos);
}

// An app killed between its copy and the rename leaves "NAME.atomic-UUID" behind; the next
// refresh of NAME removes such copies, except one that a running refresh still holds.
TEST_F(RuntimeIdentityTest, RemovesStaleCopiesOfTheFilesItRefreshes) {
  // The base files must exist, since leftover copies are removed only for files that this refresh
  // replaces.
  Write("Tessaro", "worker", 0755);
  Write("libcore.dylib", "library");
  const std::vector<std::string> stale = {
      "Tessaro.atomic-0C1D5A3E-4F5B-4C6D-8E7F-9A0B1C2D3E4F",
      "libcore.dylib.atomic-1A2B3C4D-5E6F-4A7B-8C9D-0E1F2A3B4C5D",
      "libcore.dylib.atomic-FFFFFFFF-0000-4000-8000-000000000000"};
  const std::vector<std::string> kept = {
      "Tessaro.atomic-0c1d5a3e-4f5b-4c6d-8e7f-9a0b1c2d3e4f",        // not the app's upper-case form
      "Tessaro.atomic-0C1D5A3E-4F5B-4C6D-8E7F-9A0B1C2D3E4",         // one digit short
      "Tessaro.atomic-0C1D5A3E4F5B-4C6D-8E7F-9A0B1C2D3E4F-",        // hyphens out of place
      "libgone.dylib.atomic-2A2B3C4D-5E6F-4A7B-8C9D-0E1F2A3B4C5D",  // no file of that name
      "Tessaro.dll.atomic-3A2B3C4D-5E6F-4A7B-8C9D-0E1F2A3B4C5D"};   // never refreshed
  for (const std::string& name : stale) Write(name, "half a copy");
  for (const std::string& name : kept) Write(name, "not ours");
  // A copy that another running refresh holds, as its lock says.
  const std::string held = "Tessaro.atomic-4A2B3C4D-5E6F-4A7B-8C9D-0E1F2A3B4C5D";
  // By its name alone this file would be removed as stale; only the lock taken below protects it.
  Write(held, "being copied");
  // A flock lock belongs to this open descriptor, so it must stay open until the refresh has
  // returned. Another open of the same file conflicts with it even within one process, which lets
  // the test play the second app.
  const int holder = ::open(File(held).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  // With LOCK_NB an unexpected lock fails the test instead of hanging it.
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

  ASSERT_TRUE(controller->refreshRuntimeIdentity());
  ::close(holder);

  for (const std::string& name : stale) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(std::filesystem::exists(File(name)));
  }
  for (const std::string& name : kept) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Contents(name), "not ours");
  }
  EXPECT_EQ(Contents(held), "being copied");
  EXPECT_EQ(Contents("Tessaro"), "worker");
  EXPECT_EQ(Contents("libcore.dylib"), "library");
}

// The refresh reports success both when it replaces the files and when a current marker lets it
// skip them; the inode tells the two apart.
TEST_F(RuntimeIdentityTest, TheMarkerDecidesWhetherToRefresh) {
  Write("Tessaro", "worker", 0755);
  struct Row {
    const char* label;
    std::optional<std::string> marker;
    bool refreshed;
  };
  // The comparison is exact: even "7" with a line break after it counts as another version, and
  // the marker is then rewritten as "7".
  const Row rows[] = {
      {"current version", "7", false},
      {"another version", "6", true},
      {"current version with a line break", "7\n", true},
      {"no marker", std::nullopt, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Clears the marker of the previous row, as otherwise the row without one would find "7" and
    // skip the refresh.
    std::filesystem::remove(File(".runtime-file-identity-version"));
    if (row.marker) Write(".runtime-file-identity-version", *row.marker);
    // Read again for each row, because a refreshed row has given the worker a new inode.
    const ino_t inode = Inode("Tessaro");
    EXPECT_TRUE(controller->refreshRuntimeIdentity());
    EXPECT_EQ(Inode("Tessaro") != inode, row.refreshed);
    // The marker is dereferenced only for a row that is not refreshed, and that row has one.
    EXPECT_EQ(Contents(".runtime-file-identity-version"), row.refreshed ? "7" : *row.marker);
  }
}

// A marker that cannot be read is no marker; one that cannot be replaced stops the start quietly.
TEST_F(RuntimeIdentityTest, AFolderAsMarkerStopsTheStartWithoutAMessage) {
  Write("Tessaro", "worker", 0755);
  // A folder can neither be read as a marker nor be replaced by renaming a file over it, and the
  // one inside keeps it from being removed as empty.
  std::filesystem::create_directories(File(".runtime-file-identity-version/inside"));
  controller->status->setText("before");
  const ino_t inode = Inode("Tessaro");
  EXPECT_FALSE(controller->refreshRuntimeIdentity());
  // The worker is replaced before the marker is written. A failure in between leaves no current
  // marker, so the next start refreshes again instead of trusting a half-done pass.
  EXPECT_NE(Inode("Tessaro"), inode);
  EXPECT_EQ(StatusLine(), "before");
  EXPECT_TRUE(std::filesystem::is_directory(File(".runtime-file-identity-version")));
}

TEST_F(RuntimeIdentityTest, RefusesWhatIsNotARegularFileOfAtMost64MiB) {
  struct Row {
    const char* label;
    std::function<void()> make;
    bool accepted;
  };
  // The limit is inclusive: 64 * 1024 * 1024 = 67108864 bytes pass and one more is refused.
  const Row rows[] = {
      {"library of exactly 64 MiB", [&] { WriteSized("libbig.dylib", 67'108'864); }, true},
      {"library one byte larger", [&] { WriteSized("libbig.dylib", 67'108'865); }, false},
      {"symbolic link named Tessaro",
       [&] {
         // The link's target is a valid worker, so the refusal can only be due to the link itself.
         Write("real-worker", "worker", 0755);
         std::filesystem::create_symlink("real-worker", File("Tessaro"));
       },
       false},
      {"folder named like a library",
       [&] { std::filesystem::create_directory(File("Frameworks.dylib")); }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // The marker has to go too: after the accepted row it is current, and the next refresh would
    // skip its checks and return true.
    for (const char* name : {"libbig.dylib", "Tessaro", "real-worker", "Frameworks.dylib",
                             ".runtime-file-identity-version"})
      std::filesystem::remove(File(name));
    controller->status->setText("before");
    row.make();
    EXPECT_EQ(controller->refreshRuntimeIdentity(), row.accepted);
    // A refused file stops the refresh before the marker is written, so the folder is checked
    // again at the next start.
    EXPECT_EQ(std::filesystem::exists(File(".runtime-file-identity-version")), row.accepted);
    EXPECT_EQ(StatusLine(),
              row.accepted ? QString("before")
                           : QString("Unexpected runtime file; reinstall the connection app."));
  }
  EXPECT_TRUE(std::filesystem::is_symlink(File("Tessaro")) ||
              !std::filesystem::exists(File("Tessaro")));
}

TEST_F(RuntimeIdentityTest, KeepsExtendedAttributes) {
  Write("libattr.dylib", "library", 0644);
  const char value[] = "kept";
  // Only 4 of the array's 5 bytes are stored, leaving out the terminating zero, which is why a
  // length of 4 is expected when reading back.
  if (::setxattr(File("libattr.dylib").c_str(), "user.orvelle", value, 4, 0) != 0)
    GTEST_SKIP() << "the temporary folder's file system holds no user extended attributes";
  const ino_t inode = Inode("libattr.dylib");
  ASSERT_TRUE(controller->refreshRuntimeIdentity());
  // A new inode shows that the attribute was carried over to the copy and not merely left on the
  // old file.
  EXPECT_NE(Inode("libattr.dylib"), inode);
  // The zero-filled buffer supplies the terminator that the stored value lacks, as the string
  // comparison needs one.
  char read[16] = {};
  ASSERT_EQ(::getxattr(File("libattr.dylib").c_str(), "user.orvelle", read, sizeof read), 4);
  EXPECT_STREQ(read, "kept");
}

TEST_F(RuntimeIdentityTest, AFolderThatCannotBeListedGivesTheSystemsMessage) {
  // The folder does not exist, so listing it fails with ENOENT, and the status line shows the
  // system's text for that error.
  controller->root = QString::fromStdString((runtime / "missing").string());
  EXPECT_FALSE(controller->refreshRuntimeIdentity());
  EXPECT_EQ(StatusLine(), QString::fromStdString(std::strerror(ENOENT)));
}

TEST_F(RuntimeIdentityTest, AFailedCopyLeavesNoTemporaryFileAndNoMarker) {
  // A name just short of the file-name limit leaves no room for the temporary suffix.
  const std::string longName = std::string(240, 'l') + ".dylib";
  Write("Tessaro", "worker", 0755);
  // The name has 240 + 6 = 246 bytes. The suffix ".atomic-" and a UUID add 8 + 36 = 44, and 290 is
  // over the usual limit of 255, so the copy cannot be created.
  Write(longName, "library");
  EXPECT_FALSE(controller->refreshRuntimeIdentity());
  EXPECT_EQ(StatusLine(), "Could not prepare the updated connection worker.");
  EXPECT_FALSE(std::filesystem::exists(File(".runtime-file-identity-version")));
  EXPECT_EQ(Contents(longName), "library");
  // Looks for the suffix after any name, so a leftover copy of the worker would be found as well
  // as one of the library.
  for (const auto& entry : std::filesystem::directory_iterator(runtime))
    EXPECT_EQ(entry.path().filename().string().find(".atomic-"), std::string::npos);
}

}  // namespace

}  // namespace orvelle::connection_app
