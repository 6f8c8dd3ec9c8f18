// The installer script on its own: a runtime folder and an app bundle made by the test, a staged
// payload, and /bin/sh running the script as the app would start it.

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <file_text.h>
#include <gtest/gtest.h>
#include <poll_until.h>
#include <sha256.h>
#include <x_server.h>

namespace {

namespace fs = std::filesystem;
using orvelle::testing::FileText;
using orvelle::testing::PollUntil;
using namespace std::chrono_literals;

// Truncates and rewrites the file, making its parent folders first. The mode is set explicitly
// because a new file's mode would otherwise depend on the umask.
void WriteFile(const fs::path& path, const std::string& content, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the permissions change and before anything reads the file.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  fs::permissions(path, mode);
}

std::string Digest(const std::string& bytes) {
  return orvelle::Sha256Hex(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Builds the bundle's Info.plist. Without a version the CFBundleVersion key is left out entirely,
// which is how a test gets a bundle whose version must be added rather than replaced.
std::string Plist(const std::optional<std::string>& version) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
      "  <key>CFBundleExecutable</key>\n  <string>VelmarGatewayConnection</string>\n";
  if (version) text += "  <key>CFBundleVersion</key>\n  <string>" + *version + "</string>\n";
  return text + "  <key>LSUIElement</key>\n  <true/>\n</dict>\n</plist>\n";
}

struct Member {
  std::string name;
  std::string content;
};

// Public: the rows of a table change the fixture through lambdas.
class InstallUpdateTest : public ::testing::Test {
 public:
  // Lays out an installed old version, 2026.1.1.1, and a payload that differs from it on purpose:
  // libworker.so is not installed yet, so a run must add a file as well as replace some, and
  // config.xml is not in the payload, so a run must leave it alone.
  InstallUpdateTest() {
    // mkdtemp writes the final name over the X characters, so it needs a writable string of its
    // own.
    std::string pattern = (fs::temp_directory_path() / "install-update-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    runtime = root_ / "runtime";
    bundle = runtime / "VelmarGatewayConnection.app";
    staging = root_ / "OrvelleRemoteUpdate.a1B2c3";
    fakeApp_ = FileText(FAKE_APP);
    WriteFile(runtime / "Tessaro", "old worker", fs::perms(0755));
    WriteFile(runtime / "Tessaro.dll", "old assembly");
    WriteFile(runtime / "VelmarDisplaySettings", "old tool", fs::perms(0755));
    WriteFile(runtime / "config.xml", "<config/>");
    WriteFile(bundle / "Contents/MacOS/VelmarGatewayConnection", App("old-build"), fs::perms(0755));
    WriteFile(bundle / "Contents/Resources/Install-Update.sh", "old script");
    WriteFile(bundle / "Contents/Info.plist", Plist("2026.1.1.1"));
    // The order matters: the failure table changes the app's content through index 4 and inserts
    // odd names at index 2.
    members = {{"Tessaro", "new worker"},
               {"Tessaro.dll", "new assembly"},
               {"libworker.so", "new library"},
               {"VelmarDisplaySettings", "new tool"},
               {"VelmarGatewayConnection", App("new-build")},
               {"Install-Update.sh", "new script"}};
  }
  ~InstallUpdateTest() override {
    // A read-only Contents/MacOS would stop its files from being removed, so the owner's rights
    // are added back first. The error codes are ignored because a destructor must not throw.
    std::error_code ignored;
    fs::permissions(bundle / "Contents/MacOS", fs::perms::owner_all, fs::perm_options::add,
                    ignored);
    fs::remove_all(root_, ignored);
  }

  // The fake app's executable with a marker as its last line.
  std::string App(const std::string& marker) const { return fakeApp_ + "\n" + marker + "\n"; }

  // Stages members as the app does: payload/, files.txt and hashes.txt, and the script to run.
  void Stage() {
    // The two lists differ in form: files.txt has newlines only between names, with none after the
    // last, while each line of hashes.txt is the digest, two spaces, the name and a newline.
    std::string files, hashes;
    for (const Member& member : members) {
      // Payload files get the default mode 0644, programs included, so an executable bit on an
      // installed program cannot come from the payload.
      WriteFile(staging / "payload" / member.name, member.content);
      files += (files.empty() ? "" : "\n") + member.name;
      hashes += Digest(member.content) + "  " + member.name + "\n";
    }
    WriteFile(staging / "files.txt", files);
    WriteFile(staging / "hashes.txt", hashes);
    // copy_file throws when install.sh is already there, so the staging folder must be gone before
    // Stage is called a second time.
    fs::copy_file(INSTALLER_SCRIPT, staging / "install.sh");
  }

  // Everything in the runtime folder and the bundle, by path, except what the run itself leaves.
  std::map<std::string, std::string> Installed() const {
    // Keyed by relative path with the content as value, so comparing two of these maps shows
    // added, missing and changed files alike. Folders count too, even empty ones; permissions do
    // not.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(runtime)) {
      const std::string name = entry.path().filename().string();
      if (name == "app-starts.log" || name == "update-result.txt") continue;
      const std::string relative = fs::relative(entry.path(), runtime).string();
      files[relative] = entry.is_directory() ? "(folder)" : FileText(entry.path());
    }
    return files;
  }

  // The command line the app uses; as root the script runs as nobody, so that permissions hold.
  std::vector<std::string> Command(const std::string& pid, const std::string& version) {
    // env -C makes root_ the working directory, so a relative path used by a command hidden in a
    // file name would end up there. That is where the failure table looks for "injected".
    std::vector<std::string> command = {"env", "-C", root_.string()};
    if (::geteuid() == 0) {
      // The owner changes while the command is being built, so files have to be staged before
      // Command is called. Anything written later by root would still belong to root.
      orvelle::testing::RunProcess({"chown", "-R", "65534:65534", root_.string()});
      command.insert(command.end(),
                     {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    command.insert(command.end(), {"/bin/sh", (staging / "install.sh").string(), staging.string(),
                                   runtime.string(), bundle.string(), pid, version});
    return command;
  }

  // A process id that no longer runs: the app has already quit.
  static std::string EndedPid() {
    // The child is reaped before its id is returned; unreaped, it would stay a zombie and its id
    // would still exist. _exit keeps the child from running the test program's exit handlers or
    // flushing its copied buffers.
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return std::to_string(child);
  }

  // Runs the script to its end, then waits for the app it starts again.
  orvelle::testing::ProcessResult Run(const std::string& version = "2026.1.2.3") {
    orvelle::testing::ProcessResult result =
        orvelle::testing::RunProcess(Command(EndedPid(), version));
    EXPECT_TRUE(PollUntil([&] { return !AppStarts().empty(); })) << "the app was not started";
    return result;
  }

  // Each line stands for one start, version first and then the marker of the executable, for
  // example "2026.1.2.3 new-build". A second start would therefore show up as a second element.
  std::vector<std::string> AppStarts() const {
    std::vector<std::string> lines;
    std::istringstream log(FileText(runtime / "app-starts.log"));
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
  }

  // No value means that no result was written at all, which a caller can tell from an empty file.
  std::optional<std::string> Result() const {
    if (!fs::exists(runtime / "update-result.txt")) return std::nullopt;
    return FileText(runtime / "update-result.txt");
  }

  // Looks for the marker anywhere in the path, so files inside a leftover folder count as well.
  // The path includes the folder passed in, so the test's own temporary folder must not contain
  // the marker.
  bool LeftoversIn(const fs::path& folder) const {
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.path().string().find(".orvelle-") != std::string::npos) return true;
    return false;
  }

  fs::path runtime, bundle, staging;
  bool readOnlyMacOS_ = false;  // Contents/MacOS read-only during the run
  std::vector<Member> members;
  fs::path root_;

 private:
  std::string fakeApp_;
};

TEST_F(InstallUpdateTest, AGoodPayloadIsInstalledAndTheNewVersionStarts) {
  Stage();
  Run();
  EXPECT_EQ(AppStarts(), (std::vector<std::string>{"2026.1.2.3 new-build"}));
  ASSERT_TRUE(Result());
  // rfind with position 0 can only match at the start, so it returns 0 exactly when the text
  // begins with these words. Here any other result text is accepted.
  EXPECT_NE(Result()->rfind("Update failed", 0), 0u) << *Result();
  EXPECT_EQ(FileText(runtime / "Tessaro"), "new worker");
  EXPECT_EQ(FileText(runtime / "Tessaro.dll"), "new assembly");
  EXPECT_EQ(FileText(runtime / "libworker.so"), "new library");
  EXPECT_EQ(FileText(runtime / "VelmarDisplaySettings"), "new tool");
  EXPECT_EQ(FileText(runtime / "config.xml"), "<config/>");
  EXPECT_EQ(FileText(bundle / "Contents/MacOS/VelmarGatewayConnection"), App("new-build"));
  EXPECT_EQ(FileText(bundle / "Contents/Resources/Install-Update.sh"), "new script");
  EXPECT_EQ(FileText(bundle / "Contents/Info.plist"), Plist("2026.1.2.3"));
  // The modes are set by the script: the payload was staged as 0644 throughout, yet the programs
  // have to end up as 0755 while the library stays at 0644.
  for (const char* program : {"Tessaro", "VelmarDisplaySettings",
                              "VelmarGatewayConnection.app/Contents/MacOS/VelmarGatewayConnection"})
    EXPECT_EQ(fs::status(runtime / program).permissions() & fs::perms::all, fs::perms(0755))
        << program;
  EXPECT_EQ(fs::status(runtime / "libworker.so").permissions() & fs::perms::all, fs::perms(0644));
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_FALSE(LeftoversIn(runtime));
}

TEST_F(InstallUpdateTest, AVersionMissingFromInfoPlistIsAdded) {
  WriteFile(bundle / "Contents/Info.plist", Plist(std::nullopt));
  Stage();
  Run();
  // Added at the end of the top-level dictionary.
  std::string expected = Plist(std::nullopt);
  // rfind finds the last closing dict tag, which is the top-level one, so the expected text has
  // the key after LSUIElement.
  expected.insert(expected.rfind("</dict>"),
                  "  <key>CFBundleVersion</key>\n  <string>2026.1.2.3</string>\n");
  EXPECT_EQ(FileText(bundle / "Contents/Info.plist"), expected);
  EXPECT_EQ(AppStarts(), (std::vector<std::string>{"2026.1.2.3 new-build"}));
}

TEST_F(InstallUpdateTest, ItWaitsForTheAppToQuit) {
  Stage();
  // A long sleep plays the running app; the script is given its process id to wait for.
  const pid_t app = orvelle::testing::StartProcess({"sleep", "600"});
  ASSERT_GT(app, 0);
  const pid_t script = orvelle::testing::StartProcess(Command(std::to_string(app), "2026.1.2.3"));
  ASSERT_GT(script, 0);
  // Once the script has gone to sleep in its wait, it has seen the app still running.
  auto waiting = [&] {
    // Lists the child processes of the script's main thread. env, and setpriv when used, replace
    // themselves with the next program, so the id of the started command is the shell's own.
    std::istringstream children(FileText("/proc/" + std::to_string(script) + "/task/" +
                                         std::to_string(script) + "/children"));
    for (std::string child; children >> child;)
      if (FileText("/proc/" + child + "/comm") == "sleep\n") return true;
    return false;
  };
  ASSERT_TRUE(PollUntil(waiting));
  // While the app runs nothing may have been replaced or reported yet; both checks are only
  // meaningful after the wait above has been seen.
  EXPECT_EQ(FileText(runtime / "Tessaro"), "old worker");
  EXPECT_FALSE(Result());
  orvelle::testing::StopProcess(app);
  EXPECT_TRUE(PollUntil([&] { return !AppStarts().empty(); }));
  EXPECT_EQ(FileText(runtime / "Tessaro"), "new worker");
  // The script ends on its own once it has removed the staging folder. Stopped early, it would
  // leave that removal running beside the fixture's own.
  int status = -1;
  // With WNOHANG, waitpid returns 0 while the script is running, so the poll goes on; once it has
  // ended, this call reaps it and fills status. StopProcess is therefore called only if it has not
  // ended, since a reaped id may belong to another process.
  const bool ended = PollUntil([&] { return ::waitpid(script, &status, WNOHANG) == script; });
  if (!ended) orvelle::testing::StopProcess(script);
  ASSERT_TRUE(ended) << "the script did not end";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(fs::exists(staging));
}

// Each row spoils the payload, the target or the version in one way and expects the same outcome:
// the old files back in place, a result that begins with "Update failed", and the old app started
// once.
TEST_F(InstallUpdateTest, AnyFailureKeepsTheOldVersionAndReportsIt) {
  struct Row {
    const char* label;
    std::function<void(InstallUpdateTest&)> before;  // after staging
    std::string version = "2026.1.2.3";
  };
  auto addMember = [](const std::string& name) {
    return [name](InstallUpdateTest& t) {
      // Placed after Tessaro and Tessaro.dll, so the odd name comes in the middle of the list,
      // with good names on both sides. It has a matching hash, so the hash gives no reason to
      // refuse it.
      t.members.insert(t.members.begin() + 2, {name, "odd"});
      t.Stage();
    };
  };
  const Row rows[] = {
      {"a file that does not match hashes.txt",
       [](InstallUpdateTest& t) {
         t.Stage();
         // Written after staging, so hashes.txt still holds the digest of "new assembly".
         WriteFile(t.staging / "payload/Tessaro.dll", "tampered");
       }},
      {"a name with spaces", addMember("my library.dll")},
      {"a name with quotes", addMember("it's \"quoted\".dll")},
      {"a name with a command", addMember("$(touch injected).dll")},
      {"a name with a leading dash", addMember("-rf.dll")},
      {"a new app that is no program",
       [](InstallUpdateTest& t) {
         // Changed before staging, so the hash matches and the refusal has to come from the
         // content not being a program.
         t.members[4].content = "#!/bin/sh\necho not a program\n";
         t.Stage();
       }},
      {"a new app for another processor",
       [](InstallUpdateTest& t) {
         std::string other = t.members[4].content;
         // Byte 18 is the low byte of that field in a little-endian ELF header. On x86-64 it
         // changes from 62 to 40 and on 64-bit ARM from 183 to 40; only a 40 becomes 62.
         other[18] = other[18] == 40 ? 62 : 40;  // e_machine: ARM or x86-64, not this machine
         t.members[4].content = other;
         t.Stage();
       }},
      {"a read-only target, after the runtime files were replaced",
       [](InstallUpdateTest& t) {
         t.Stage();
         // Replaced once the run has taken over the folder's owner.
         t.readOnlyMacOS_ = true;
       }},
      {"a target that is a folder, after two files were replaced",
       [](InstallUpdateTest& t) {
         t.Stage();
         // A folder stands where the third payload file has to go, so the run has to undo the
         // files it has already replaced.
         fs::create_directories(t.runtime / "libworker.so");
       }},
      {"a version that is not one", [](InstallUpdateTest& t) { t.Stage(); }, "2026.1.2.3 x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    InstallUpdateTest& t = *this;
    std::error_code ignored;
    // Rows share one fixture, so whatever an earlier row left is cleared first: the staging folder
    // for Stage's copy, and the log and result so that old ones cannot satisfy the checks below.
    fs::remove_all(staging, ignored);
    fs::remove(runtime / "app-starts.log", ignored);
    fs::remove(runtime / "update-result.txt", ignored);
    fs::permissions(bundle / "Contents/MacOS", fs::perms(0755), ignored);
    readOnlyMacOS_ = false;
    // Rows edit members in place, so each starts from the full good payload.
    members = {{"Tessaro", "new worker"},
               {"Tessaro.dll", "new assembly"},
               {"libworker.so", "new library"},
               {"VelmarDisplaySettings", "new tool"},
               {"VelmarGatewayConnection", App("new-build")},
               {"Install-Update.sh", "new script"}};
    row.before(t);
    // Taken after the row's own changes, so a folder the row created belongs to the state that
    // must be kept.
    const std::map<std::string, std::string> before = Installed();
    std::vector<std::string> command = Command(EndedPid(), row.version);
    if (readOnlyMacOS_) fs::permissions(bundle / "Contents/MacOS", fs::perms(0555));
    orvelle::testing::RunProcess(command);
    EXPECT_TRUE(PollUntil([&] { return !AppStarts().empty(); })) << "the app was not started";
    fs::permissions(bundle / "Contents/MacOS", fs::perms(0755), ignored);
    // The exact list shows that the app was started once, from the old executable and with the old
    // version in Info.plist.
    EXPECT_EQ(AppStarts(), (std::vector<std::string>{"2026.1.1.1 old-build"}));
    ASSERT_TRUE(Result());
    EXPECT_EQ(Result()->rfind("Update failed", 0), 0u) << *Result();
    // Covers the rollback in both directions: replaced files have their old content again, and a
    // newly added libworker.so is gone.
    EXPECT_EQ(Installed(), before);
    EXPECT_FALSE(LeftoversIn(runtime));
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(fs::exists(root_ / "injected"));
    // Without this the folder made by one row would still block the target in the next, which
    // would then fail for the wrong reason.
    fs::remove_all(runtime / "libworker.so", ignored);
  }
}

}  // namespace
