// scripts/install-user into a scratch home whose name needs every kind of quoting: the runtime
// folder, the menu entry that names the installed app, the icon, and a reinstall that keeps the
// settings.

#include <stdlib.h>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <file_text.h>
#include <gtest/gtest.h>
#include <x_server.h>

#include "startup/desktop_entry.h"

namespace orvelle::connection_app {

namespace {

namespace fs = std::filesystem;
using orvelle::testing::FileText;

// Gives each test a scratch home below a fresh temporary folder, so an install never touches the
// home of the user who runs the tests.
class InstallUserTest : public ::testing::Test {
 protected:
  InstallUserTest() {
    std::string pattern = (fs::temp_directory_path() / "install-user-XXXXXX").string();
    temp_ = ::mkdtemp(pattern.data());
    // The folder name holds spaces, both kinds of quotes, a percent sign, a dollar sign,
    // backquotes and one backslash (doubled only for C++). In a desktop entry's Exec line the
    // percent sign starts a field code, so it needs escaping beyond the quoting.
    home_ = temp_ / "it's a \"home\" at 100% $HOME `x` \\ here";
    fs::create_directories(home_);
  }
  ~InstallUserTest() override { fs::remove_all(temp_); }

  testing::ProcessResult Install() const {
    // Both variables are overridden so that the data folder follows from the scratch home and not
    // from the caller's environment.
    return testing::RunProcess(
        {SOURCE_DIR "/scripts/install-user", "--from", BIN_DIR, "--server", "gw.example:8443"}, "",
        {"HOME=" + home_.string(), "XDG_DATA_HOME="}, 120);
  }

  fs::path temp_, home_;
};

TEST_F(InstallUserTest, LaysOutTheRuntimeAndAValidMenuEntryAndKeepsTheSettings) {
  testing::ProcessResult installed = Install();
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;

  const fs::path runtime = home_ / ".local/share/orvelle-remote-control";
  const fs::path app =
      runtime / "VelmarGatewayConnection.app/Contents/MacOS/VelmarGatewayConnection";
  for (const fs::path& program : {app, runtime / "Tessaro", runtime / "VelmarWindowHelper",
                                  runtime / "VelmarDisplaySettings"}) {
    SCOPED_TRACE(program);
    EXPECT_TRUE(fs::is_regular_file(program));
    EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none);
  }
  EXPECT_NE(FileText(runtime / "config.xml").find("<gatewayServer>gw.example:8443</gatewayServer>"),
            std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(
      home_ / ".local/share/icons/hicolor/128x128/apps/orvelle-remote-control.png"));

  const fs::path entry = home_ / ".local/share/applications/orvelle-remote-control.desktop";
  testing::ProcessResult validated = testing::RunProcess({"desktop-file-validate", entry.string()});
  EXPECT_EQ(validated.status, 0) << validated.out << validated.err;
  // Reads the entry back with the app's own parser, so what the script escapes must be what the
  // app unescapes.
  std::optional<std::map<std::string, std::string>> keys = ReadDesktopEntry(FileText(entry));
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->at("Name"), "Orvelle Remote Control");
  EXPECT_EQ(keys->at("Icon"), "orvelle-remote-control");
  // The whole path must come back as a single argument; a space that lost its quoting would split
  // it into several.
  EXPECT_EQ(ParseExec(keys->at("Exec")), std::vector<std::string>{app.string()});

  // A reinstall replaces the programs and leaves what the app and the worker wrote.
  std::ofstream(runtime / "connection-settings.json") << R"({"name":"Desk"})";
  // Removed so that its presence after the second install proves the program was copied again.
  fs::remove(runtime / "VelmarWindowHelper");
  installed = Install();
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  EXPECT_EQ(FileText(runtime / "connection-settings.json"), R"({"name":"Desk"})");
  EXPECT_TRUE(fs::is_regular_file(runtime / "VelmarWindowHelper"));
  // Counts the entries in the folder: the menu entry alone, or two when a mimeinfo.cache has been
  // written beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()),
            fs::exists(entry.parent_path() / "mimeinfo.cache") ? 2 : 1)
      << "no temporary entry is left beside the menu entry";
}

}  // namespace

}  // namespace orvelle::connection_app
