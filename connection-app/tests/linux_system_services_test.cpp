// The Linux services with real sockets, real programs and real folders.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "controller_fixture.h"
#include "linux/autostart_folder.h"
#include "linux/detached_program.h"
#include "linux/sharing_settings.h"
#include "linux/tcp_probe.h"

namespace orvelle::connection_app {
namespace {

using namespace std::chrono_literals;

// A listening socket on a free loopback port; backlog as given.
class Listener {
 public:
  explicit Listener(int backlog) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(fd_, backlog), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

TEST(ProbeTcp, AListenerAnswersAndAClosedPortRefuses) {
  Listener listener(8);
  EXPECT_EQ(ProbeTcp("127.0.0.1", listener.port(), 5s), TcpProbeResult::kAnswering);
  EXPECT_EQ(ProbeTcp("localhost", listener.port(), 5s), TcpProbeResult::kAnswering);
  listener.close();
  EXPECT_EQ(ProbeTcp("127.0.0.1", listener.port(), 5s), TcpProbeResult::kRefused);
  // A label longer than DNS allows: the resolver refuses it before asking any server, so the
  // answer is the same with no network and behind a resolver that answers every name.
  EXPECT_EQ(ProbeTcp(std::string(64, 'x') + ".invalid", 5900, 5s), TcpProbeResult::kRefused);
}

// A listener whose accept queue is full drops further connection requests, so the next connect
// gets no answer at all.
TEST(ProbeTcp, AListenerThatNeverAnswersTimesOut) {
  Listener listener(0);
  TcpProbeResult result = TcpProbeResult::kAnswering;
  // The queue holds backlog + 1 connections; a few more tries are allowed for kernels that differ.
  for (int i = 0; i < 8 && result == TcpProbeResult::kAnswering; ++i)
    result = ProbeTcp("127.0.0.1", listener.port(), 300ms);
  EXPECT_EQ(result, TcpProbeResult::kTimeout);
}

TEST(AutostartFolder, FollowsTheBaseDirectoryRules) {
  struct Row {
    const char* name;
    const char* xdgConfigHome;
    const char* home;
    std::optional<std::filesystem::path> expected;
  } rows[] = {
      {"XDG_CONFIG_HOME wins", "/cfg", "/home/u", "/cfg/autostart"},
      {"unset XDG_CONFIG_HOME", nullptr, "/home/u", "/home/u/.config/autostart"},
      {"empty XDG_CONFIG_HOME", "", "/home/u", "/home/u/.config/autostart"},
      {"relative XDG_CONFIG_HOME", "cfg", "/home/u", "/home/u/.config/autostart"},
      {"no home", nullptr, nullptr, std::nullopt},
      {"relative home", nullptr, "home", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(AutostartFolder(row.xdgConfigHome, row.home), row.expected);
  }
}

TEST(SharingSettingsCommand, KnowsTheDesktopsThatHaveSharingSettings) {
  using Command = std::vector<std::string>;
  struct Row {
    const char* desktop;
    Command expected;
  } rows[] = {
      {"GNOME", {"gnome-control-center", "sharing"}},
      {"ubuntu:GNOME", {"gnome-control-center", "sharing"}},
      {"Unity", {"gnome-control-center", "sharing"}},
      {"KDE", {"systemsettings", "kcm_krdpserver"}},
      {"XFCE", {}},
      {"", {}},
      {"GNOME-Flashback-like", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.desktop);
    EXPECT_EQ(SharingSettingsCommand(row.desktop), row.expected);
  }
}

class SharingSettingsTest : public ControllerTest {
 protected:
  std::string Bin() const { return (runtime / "bin").string(); }
};

TEST_F(SharingSettingsTest, StartsTheDesktopsProgramFromThePathAndLeavesNoChild) {
  // Written aside and renamed, so the file appears only with its whole contents.
  Write("bin/gnome-control-center",
        "#!/bin/sh\necho \"$@\" > \"$0.args.tmp\" && mv \"$0.args.tmp\" \"$0.args\"\n", 0755);
  ASSERT_TRUE(OpenSharingSettings("ubuntu:GNOME", "relative:" + Bin()));
  ASSERT_TRUE(WaitFor([&] { return Contents("bin/gnome-control-center.args").has_value(); }));
  EXPECT_EQ(Contents("bin/gnome-control-center.args"), "sharing\n");
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "a child of the app was left to reap";
}

TEST_F(SharingSettingsTest, ReportsNothingOpenedWhenNothingCanBe) {
  Write("bin/systemsettings", "not a program", 0755);      // found, but exec fails
  Write("bin/gnome-control-center", "#!/bin/sh\n", 0644);  // not executable
  EXPECT_FALSE(OpenSharingSettings("KDE", Bin()));
  EXPECT_FALSE(OpenSharingSettings("GNOME", Bin()));
  EXPECT_FALSE(OpenSharingSettings("XFCE", Bin()));
  EXPECT_FALSE(OpenSharingSettings("GNOME", ""));
}

TEST_F(SharingSettingsTest, FindProgramSkipsRelativeFoldersAndNamesWithSlashes) {
  Write("bin/tool", "#!/bin/sh\n", 0755);
  EXPECT_EQ(FindProgram("tool", "/nonexistent:" + Bin()), Bin() + "/tool");
  EXPECT_EQ(FindProgram("bin/tool", runtime.string()), "");
  EXPECT_EQ(FindProgram("tool", "."), "");
}

}  // namespace
}  // namespace orvelle::connection_app
