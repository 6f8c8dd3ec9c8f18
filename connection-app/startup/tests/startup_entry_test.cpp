/*
 * Tests the startup entry first as text and then as a file. The text tests put well-formed and
 * broken entries through IsOwnStartupEntry and send awkward paths through writing and reading. The
 * file tests create, read and remove entries under a temporary folder that the fixture makes and
 * deletes. The programs desktop-file-validate and gio serve as outside judges, so the format is
 * not checked only against the app's own reader.
 */
#include "startup/startup_entry.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <fstream>
#include <functional>

#include <file_text.h>
#include <gtest/gtest.h>
#include <poll_until.h>
#include <x_server.h>

#include "startup/desktop_entry.h"

namespace orvelle::connection_app {
namespace {

namespace fs = std::filesystem;

// The space in the folder name is needed: it makes an unquoted Exec fall apart into two arguments.
const std::string kExecutable =
    "/opt/Orvelle Remote/VelmarGatewayConnection.app/Contents/MacOS/VelmarGatewayConnection";

// Puts exec into the file text as it is, without quoting or escaping, so that a row can hold a
// malformed value.
std::string Entry(const std::string& exec, const std::string& label = std::string(kStartupLabel)) {
  return "[Desktop Entry]\nType=Application\nName=Orvelle Remote Control\nExec=" + exec +
         "\nX-Orvelle-Label=" + label + "\n";
}

// The dereference needs a path without control characters other than line feed, tab and carriage
// return; for others EscapeStringValue returns none.
std::string Quoted(const std::string& path) { return *EscapeStringValue(QuoteExecArgument(path)); }

TEST(StartupEntryTest, RecognitionRule) {
  struct Row {
    const char* name;
    std::string text;
    bool own;
  };
  // Rows fail at different stages. A lone backslash before a quote already fails in
  // ReadDesktopEntry as an unknown string escape. The doubled backslash before the space survives
  // that as one backslash, which ParseExec refuses outside quotes. The empty second argument
  // parses well, but makes two arguments where the rule wants one.
  const Row rows[] = {
      {"entry as written", *StartupEntryText(kExecutable), true},
      {"another label", Entry(Quoted(kExecutable), "orvelle.remote-control.other"), false},
      {"label with a trailing space", Entry(Quoted(kExecutable), std::string(kStartupLabel) + " "),
       false},
      {"label only localised",
       "[Desktop Entry]\nType=Application\nName=O\nExec=" + Quoted(kExecutable) +
           "\nX-Orvelle-Label[de]=" + std::string(kStartupLabel) + "\n",
       false},
      {"no label", "[Desktop Entry]\nType=Application\nName=O\nExec=" + Quoted(kExecutable) + "\n",
       false},
      {"another executable", Entry(Quoted("/usr/local/bin/VelmarGatewayConnection")), false},
      {"the path plus a second argument", Entry(Quoted(kExecutable) + " --minimized"), false},
      {"the path plus an empty argument", Entry(Quoted(kExecutable) + " \"\""), false},
      {"the path plus a field code", Entry(Quoted(kExecutable) + " %U"), false},
      {"the path unquoted, so its space splits it", Entry(kExecutable), false},
      {"the space escaped by a backslash, unquoted",
       Entry("/opt/Orvelle\\\\ Remote/VelmarGatewayConnection.app/Contents/MacOS/"
             "VelmarGatewayConnection"),
       false},
      {"quoted only in part", Entry("\"/opt/Orvelle Remote\"/VelmarGatewayConnection.app"), false},
      {"no closing quote", Entry("\"" + kExecutable), false},
      {"a quote escaped once only (an invalid string escape)", Entry("\"/opt/a\\\"b\""), false},
      {"a dollar sign not escaped in quotes", Entry("\"/opt/$x\""), false},
      {"not a desktop entry: a property list",
       "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>Label</key><string>" +
           std::string(kStartupLabel) + "</string></dict></plist>\n",
       false},
      {"not a desktop entry: another group first", "[Other]\nA=b\n" + Entry(Quoted(kExecutable)),
       false},
      {"not a desktop entry: a key before any group",
       "Exec=" + Quoted(kExecutable) + "\n" + Entry(Quoted(kExecutable)), false},
      {"not a desktop entry: the key twice",
       Entry(Quoted(kExecutable)) + "Exec=" + Quoted(kExecutable) + "\n", false},
      {"empty file", "", false},
      {"comments and blank lines around the entry",
       "# written by hand\n\n" + Entry(Quoted(kExecutable)) + "\n[Desktop Action x]\nName=x\n",
       true},
      {"spaces around the equals sign",
       "[Desktop Entry]\nExec = " + Quoted(kExecutable) +
           "\nX-Orvelle-Label =" + std::string(kStartupLabel) + "\n",
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(IsOwnStartupEntry(row.text, kExecutable), row.own) << row.text;
  }
}

// Every character that the quoting and escaping rules treat specially survives a round trip.
TEST(StartupEntryTest, AwkwardPathsReadBackExactly) {
  // The paths are C++ literals: the second holds one real backslash, and its "%%" is two percent
  // signs, which are written as four and must read back as two.
  const std::string paths[] = {
      "/home/a user/it's \"quoted\"/100% sure/VelmarGatewayConnection",
      "/tmp/back\\slash/$HOME/`cmd`/%%U/;&|<>~*?#()",
      "/tmp/line\nfeed/tab\there/cr\rhere",
      "/tmp/ leading and trailing /",
      "/tmp/ünïcødé/",
  };
  // mkdtemp writes the final name over the X characters, so it needs a buffer it may change.
  std::string pattern = (fs::temp_directory_path() / "startup-entry-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    std::optional<std::string> text = StartupEntryText(path);
    ASSERT_TRUE(text);
    // The stream is a temporary and closes at the end of this statement, so the validator sees the
    // complete file. Truncating removes the previous path's entry.
    std::ofstream(dir / "entry.desktop", std::ios::trunc) << *text;
    testing::ProcessResult validated =
        testing::RunProcess({"desktop-file-validate", (dir / "entry.desktop").string()});
    EXPECT_EQ(validated.status, 0) << *text << validated.out << validated.err;
    EXPECT_TRUE(IsOwnStartupEntry(*text, path)) << *text;
    // One more character must break recognition, which shows that the whole path is compared and
    // not just its beginning.
    EXPECT_FALSE(IsOwnStartupEntry(*text, path + "x"));
    std::optional<std::map<std::string, std::string>> entry = ReadDesktopEntry(*text);
    ASSERT_TRUE(entry);
    // Checks the two layers one by one: at("Exec") is already unescaped, and ParseExec has only
    // the quoting left to undo.
    EXPECT_EQ(ParseExec(entry->at("Exec")), std::vector<std::string>{path});
  }
  fs::remove_all(dir);
  EXPECT_FALSE(StartupEntryText("/tmp/bell\a/x")) << "no escape carries a control character";
}

// Gives each test a temporary folder of its own and the entry's path inside it.
class StartupFileTest : public ::testing::Test {
 protected:
  StartupFileTest() {
    std::string pattern = (fs::temp_directory_path() / "startup-entry-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    // Neither "config" nor "autostart" exists yet, so creating an entry has to make both levels,
    // and tests that write a file there themselves must create the folders first.
    path_ = StartupPath(dir_ / "config" / "autostart");
  }
  ~StartupFileTest() override { fs::remove_all(dir_); }

  fs::path dir_;
  fs::path path_;
};

TEST_F(StartupFileTest, CreatingMakesTheFolderAndAValidOwnerOnlyEntry) {
  const std::string executable = dir_.string() + "/it's a \"test\" 100%/VelmarGatewayConnection";
  StartupChange change = CreateStartupEntry(path_, executable);
  ASSERT_FALSE(change.foreign);
  ASSERT_FALSE(change.error) << change.error.message();
  EXPECT_EQ(path_.filename(), "orvelle.remote-control.startup.desktop");
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions together with the set-id and
  // sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  std::optional<StartupFile> file = ReadStartupFile(path_);
  ASSERT_TRUE(file);
  EXPECT_TRUE(IsOwnStartupEntry(file->content, executable));

  testing::ProcessResult validated = testing::RunProcess({"desktop-file-validate", path_.string()});
  EXPECT_EQ(validated.status, 0) << validated.out << validated.err;
  // Warnings count as well: the validator must print nothing, even with a status of 0.
  EXPECT_EQ(validated.out + validated.err, "");
}

// GLib's launcher, as the desktop's session uses it at sign-in, starts exactly the executable,
// without arguments. (The path has no '%': GLib checks that the program exists before it undoes
// the doubled "%%", so it refuses such a path although the entry follows the format.)
TEST_F(StartupFileTest, TheDesktopsLauncherStartsExactlyTheExecutable) {
  // Holds every character that QuoteExecArgument escapes with a backslash, along with spaces and a
  // single quote.
  const fs::path executable = dir_ / "it's a \"test\" $HOME `x` \\ here/VelmarGatewayConnection";
  const fs::path marker = dir_ / "started";
  fs::create_directories(executable.parent_path());
  // The script stands in for the app and records its own path and its argument count. The marker's
  // path is in single quotes for the shell, so it must not contain one itself.
  std::ofstream(executable) << "#!/bin/sh\necho \"$0|$#\" > '" << marker.string() << "'\n";
  // Without the execute permission the launcher could not start the script.
  fs::permissions(executable, fs::perms::owner_all);
  ASSERT_FALSE(CreateStartupEntry(path_, executable.string()).error);

  testing::ProcessResult launched =
      testing::RunProcess({"gio", "launch", path_.string()}, "", {"DBUS_SESSION_BUS_ADDRESS="});
  ASSERT_EQ(launched.status, 0) << launched.out << launched.err;
  // The launcher may return before the script has written its line, so the marker is polled for up
  // to ten seconds.
  testing::PollUntil([&] { return !testing::FileText(marker).empty(); }, std::chrono::seconds(10));
  // The 0 is the argument count and the line feed comes from echo.
  EXPECT_EQ(testing::FileText(marker), executable.string() + "|0\n");
}

// Covers both directions: creating where a file already exists, and removing after the recognised
// file has been swapped.
TEST_F(StartupFileTest, NeverReplacesOrRemovesAnotherFile) {
  fs::create_directories(path_.parent_path());
  const std::string foreign = "[Desktop Entry]\nType=Application\nName=Other\nExec=other\n";
  std::ofstream(path_, std::ios::binary) << foreign;
  EXPECT_TRUE(CreateStartupEntry(path_, kExecutable).foreign);
  EXPECT_EQ(testing::FileText(path_), foreign);

  // Recognised, then replaced by another file before the removal.
  fs::remove(path_);
  ASSERT_FALSE(CreateStartupEntry(path_, kExecutable).error);
  std::optional<StartupFile> recognised = ReadStartupFile(path_);
  ASSERT_TRUE(recognised);
  fs::path other = dir_ / "other.desktop";
  std::ofstream(other, std::ios::binary) << foreign;
  // The rename keeps the path but puts a file with another identity there, which is the only thing
  // RemoveStartupEntry compares.
  fs::rename(other, path_);
  EXPECT_TRUE(RemoveStartupEntry(path_, *recognised).foreign);
  EXPECT_EQ(testing::FileText(path_), foreign);

  // The one recognised is removed.
  recognised = ReadStartupFile(path_);
  ASSERT_TRUE(recognised);
  // This removes the other program's file, since reading it again made it the recognised one.
  // Whose entry it is must be settled by the caller through IsOwnStartupEntry before removal.
  StartupChange removed = RemoveStartupEntry(path_, *recognised);
  EXPECT_FALSE(removed.foreign);
  EXPECT_FALSE(removed.error);
  EXPECT_FALSE(StartupFileExists(path_));
  // With the file gone, lstat fails first and its error is returned; the result is not foreign.
  EXPECT_EQ(RemoveStartupEntry(path_, *recognised).error, std::errc::no_such_file_or_directory);
}

TEST_F(StartupFileTest, ReadsOnlyARegularFileOfEntrySize) {
  fs::create_directories(path_.parent_path());
  EXPECT_FALSE(ReadStartupFile(path_));
  EXPECT_FALSE(StartupFileExists(path_));

  // A link to our own entry elsewhere is not read, and it blocks registration as foreign.
  fs::path elsewhere = dir_ / "elsewhere.desktop";
  std::ofstream(elsewhere) << *StartupEntryText(kExecutable);
  fs::create_symlink(elsewhere, path_);
  // The target would pass as our own entry, so it is the link alone that stops the read.
  EXPECT_FALSE(ReadStartupFile(path_));
  EXPECT_TRUE(StartupFileExists(path_));
  EXPECT_TRUE(CreateStartupEntry(path_, kExecutable).foreign);
  fs::remove(path_);

  // A pipe would block an ordinary open until a writer comes.
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  // The read has to return at once, as no writer ever opens this pipe.
  EXPECT_FALSE(ReadStartupFile(path_));
  fs::remove(path_);

  // The 70000 characters exceed the limit of 65536 bytes. They stand in a comment line, so the
  // entry stays well formed and size is the only reason to refuse it.
  std::ofstream(path_) << *StartupEntryText(kExecutable) << "# " << std::string(70000, 'x') << "\n";
  EXPECT_FALSE(ReadStartupFile(path_));
}

TEST_F(StartupFileTest, FailuresCarryTheSystemError) {
  // The folder's place is taken by a file.
  fs::create_directories(path_.parent_path().parent_path());
  // The file takes the name "autostart", so create_directories fails before any entry is written.
  std::ofstream(path_.parent_path()) << "not a folder";
  StartupChange change = CreateStartupEntry(path_, kExecutable);
  EXPECT_FALSE(change.foreign);
  EXPECT_TRUE(change.error);
  // The controller shows this message to the user, so it must not be empty.
  EXPECT_FALSE(change.error.message().empty());
}

}  // namespace
}  // namespace orvelle::connection_app
