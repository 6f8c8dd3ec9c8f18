// The program keeps its one reply when its X connection breaks part-way: a proxy display passes
// the tool's connection through to a real server and cuts it at a chosen request, every request
// of the run in turn.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <atomic>
#include <cstring>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "x_server.h"

namespace orvelle::testing {
namespace {

using nlohmann::json;

sockaddr_un UnixAddress(const std::string& path, bool abstract) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + (abstract ? 1 : 0), path.data(), path.size());
  return address;
}

socklen_t AddressLength(const std::string& path, bool abstract) {
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 1 : 0));
}

std::string SocketPath(int number) { return "/tmp/.X11-unix/X" + std::to_string(number); }

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A display that passes one client connection through to a real server. The client's requests
// are counted from its first query for the RANDR extension, the first request the tool makes once
// its connection is open; when request number cutAt begins, both sides are closed.
class CuttingProxy {
 public:
  CuttingProxy(const std::string& serverDisplay, int cutAt)
      : serverPath_(SocketPath(std::stoi(serverDisplay.substr(1)))), cutAt_(cutAt) {
    for (int number = 600; number < 1000 && listener_ < 0; ++number) takeNumber(number);
    if (listener_ < 0 || pipe2(stop_, O_CLOEXEC) != 0) return;
    thread_ = std::thread([this] { serve(); });
  }
  ~CuttingProxy() {
    if (thread_.joinable()) {
      char c = 0;
      (void)!write(stop_[1], &c, 1);
      thread_.join();
    }
    for (int fd : {stop_[0], stop_[1], listener_}) {
      if (fd >= 0) close(fd);
    }
    if (!path_.empty()) unlink(path_.c_str());
  }

  bool ok() const { return thread_.joinable(); }
  const std::string& display() const { return display_; }
  // Whether the run reached request cutAt; valid once the tool has exited.
  bool cut() const { return cut_; }

 private:
  // Takes the number when no server has it, neither by its socket file, its lock file nor its
  // abstract socket, which clients try first.
  void takeNumber(int number) {
    std::string path = SocketPath(number);
    std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
    struct stat st;
    if (stat(path.c_str(), &st) == 0 || stat(lock.c_str(), &st) == 0) return;
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un abstract = UnixAddress(path, true);
    bool taken =
        connect(probe, reinterpret_cast<sockaddr*>(&abstract), AddressLength(path, true)) == 0;
    close(probe);
    if (taken) return;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = UnixAddress(path, false);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), AddressLength(path, false)) != 0 ||
        listen(fd, 4) != 0) {
      close(fd);
      return;
    }
    listener_ = fd;
    path_ = path;
    display_ = ":" + std::to_string(number);
  }

  void serve() {
    pollfd waiting[] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (poll(waiting, 2, -1) <= 0 || !(waiting[0].revents & POLLIN)) return;
    int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = UnixAddress(serverPath_, false);
    if (client >= 0 && connect(server, reinterpret_cast<sockaddr*>(&address),
                               AddressLength(serverPath_, false)) == 0) {
      relay(client, server);
    }
    for (int fd : {client, server}) {
      if (fd < 0) continue;
      shutdown(fd, SHUT_RDWR);
      close(fd);
    }
  }

  void relay(int client, int server) {
    std::vector<std::uint8_t> pending;  // client bytes not yet passed on
    std::uint8_t buffer[65536];
    for (;;) {
      pollfd fds[] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(fds, 3, -1) <= 0 || fds[2].revents) return;
      if (fds[1].revents) {
        ssize_t n = read(server, buffer, sizeof buffer);
        if (n <= 0 || !WriteAll(client, buffer, static_cast<std::size_t>(n))) return;
      }
      if (fds[0].revents) {
        ssize_t n = read(client, buffer, sizeof buffer);
        if (n <= 0) return;
        pending.insert(pending.end(), buffer, buffer + n);
        if (!passRequests(pending, server)) return;
      }
    }
  }

  std::uint32_t card16(const std::uint8_t* p) const {
    return littleEndian_ ? p[0] | p[1] << 8 : p[0] << 8 | p[1];
  }
  std::uint32_t card32(const std::uint8_t* p) const {
    return littleEndian_ ? card16(p) | card16(p + 2) << 16 : card16(p) << 16 | card16(p + 2);
  }

  // Passes on every complete unit in pending: first the connection setup, then requests. False
  // once the connection is to end.
  bool passRequests(std::vector<std::uint8_t>& pending, int server) {
    for (;;) {
      std::size_t size;
      if (!setupPassed_) {
        if (pending.size() < 12) return true;
        littleEndian_ = pending[0] == 'l';
        auto padded = [](std::uint32_t n) { return (n + 3) & ~3u; };
        size = 12 + padded(card16(&pending[6])) + padded(card16(&pending[8]));
      } else {
        if (pending.size() < 4) return true;
        std::uint32_t units = card16(&pending[2]);
        if (units == 0 && pending.size() < 8) return true;  // a big request: its length follows
        size = 4 * std::size_t(units ? units : card32(&pending[4]));
      }
      if (pending.size() < size) return true;
      if (setupPassed_ && !counting_) counting_ = isRandrQuery(pending.data(), size);
      if (counting_ && requests_++ == cutAt_) {
        cut_ = true;
        return false;
      }
      if (!WriteAll(server, pending.data(), size)) return false;
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(size));
      setupPassed_ = true;
    }
  }

  bool isRandrQuery(const std::uint8_t* request, std::size_t size) const {
    constexpr std::uint8_t kQueryExtension = 98;
    return request[0] == kQueryExtension && size >= 13 && card16(request + 4) == 5 &&
           std::memcmp(request + 8, "RANDR", 5) == 0;
  }

  std::string serverPath_;
  int cutAt_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::string path_;
  std::string display_;
  std::thread thread_;
  bool setupPassed_ = false;
  bool littleEndian_ = true;
  bool counting_ = false;
  int requests_ = 0;
  std::atomic<bool> cut_ = false;
};

class BrokenConnection : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new XServer({XServerOptions::Kind::kXorgDummy, 1920, 1080, false});
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(server_->ok()) << server_->error(); }

  static ProcessResult tool(const std::string& display, const json& request) {
    return RunProcess({DISPLAY_TOOL_PATH}, request.dump(), {"DISPLAY=" + display}, 20);
  }

  static std::string xrandr(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"xrandr"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto result = RunProcess(argv, "", {"DISPLAY=" + server_->display()}, 20);
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
  }

  static std::string screenSize() {
    std::smatch m;
    std::string out = xrandr({"--current"});
    std::regex_search(out, m, std::regex(R"(current (\d+) x (\d+))"));
    return m[1].str() + "x" + m[2].str();
  }

  // Runs request through proxies cutting at each request of the run in turn, until a run ends
  // without reaching its cut. Each cut run must answer once, exit 0 and print nothing else; check
  // judges its reply. Gives the number of cut runs.
  template <typename Check>
  static int everyCut(const json& request, Check check,
                      const std::vector<std::string>& reset = {}) {
    for (int cutAt = 0; cutAt < 200; ++cutAt) {
      SCOPED_TRACE("cut at request " + std::to_string(cutAt));
      if (!reset.empty()) xrandr(reset);
      CuttingProxy proxy(server_->display(), cutAt);
      if (!proxy.ok()) {
        ADD_FAILURE() << "no proxy display";
        return cutAt;
      }
      auto result = tool(proxy.display(), request);
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.err, "");
      json reply = json::parse(result.out, nullptr, false);
      EXPECT_TRUE(reply.is_object()) << result.out;
      if (!proxy.cut()) return cutAt;
      check(cutAt, reply);
      if (::testing::Test::HasFailure()) return cutAt;
    }
    ADD_FAILURE() << "the run never ended";
    return 200;
  }

  static XServer* server_;
};

XServer* BrokenConnection::server_ = nullptr;

const json kNoDisplays = {{"error", "Could not list active displays."}};

TEST_F(BrokenConnection, DisplaysAnswersOnceWhereverTheConnectionBreaks) {
  int cuts = everyCut({{"method", "displays"}}, [](int cutAt, const json& reply) {
    // Once the monitors are read, the list stands; a mode read later is just missing.
    if (cutAt == 0 || !reply.contains("displays")) {
      EXPECT_EQ(reply, kNoDisplays);
    } else {
      EXPECT_TRUE(reply["displays"].is_array());
    }
  });
  EXPECT_GT(cuts, 2);
}

TEST_F(BrokenConnection, GeometryAnswersOnceWhereverTheConnectionBreaks) {
  auto listed = tool(server_->display(), {{"method", "displays"}});
  json displays = json::parse(listed.out, nullptr, false);
  ASSERT_TRUE(displays.contains("displays")) << listed.out;
  std::string target = "display:" + displays["displays"][0]["id"].get<std::string>();
  json request = {{"method", "geometry"}, {"params", {{"windowId", target}}}};
  auto whole = tool(server_->display(), request);
  ASSERT_EQ(whole.status, 0);
  json measured = json::parse(whole.out, nullptr, false);
  ASSERT_GT(measured.value("sourceWidth", 0), 0) << whole.out;

  // Once the monitors are read, the bounds stand, whatever breaks after.
  int cuts = everyCut(request, [&](int cutAt, const json& reply) {
    json zero = {{"sourceWidth", 0}, {"sourceHeight", 0}};
    if (cutAt == 0) {
      EXPECT_EQ(reply, zero);
    } else {
      EXPECT_TRUE(reply == zero || reply == measured) << reply;
    }
  });
  EXPECT_GT(cuts, 0);
}

// A switch cut short must not be reported as done: a success reply only when the screen really
// has the new size.
TEST_F(BrokenConnection, AResolutionSwitchCutShortReportsAFailure) {
  auto listed = tool(server_->display(), {{"method", "displays"}});
  json displays = json::parse(listed.out, nullptr, false);
  ASSERT_TRUE(displays.contains("displays")) << listed.out;
  const json& display = displays["displays"][0];
  std::string displayId = display["id"], small, large;
  for (const auto& mode : display["modes"]) {
    if (mode["width"] == 1024 && mode["height"] == 768) small = mode["id"];
    if (mode["width"] == 1920 && mode["height"] == 1080) large = mode["id"];
  }
  ASSERT_FALSE(small.empty() || large.empty()) << listed.out;
  std::istringstream monitors(xrandr({"--listmonitors"}));
  std::string line, output;
  std::getline(monitors, line);
  std::getline(monitors, line);
  output = line.substr(line.find_last_of(' ') + 1);

  // Shrinking sets the mode before the screen size, growing the other way round.
  struct Row {
    const char* from;
    const char* to;
    std::string modeId;
  } rows[] = {{"1920x1080", "1024x768", small}, {"1024x768", "1920x1080", large}};
  std::regex refused(R"(macOS could not apply this resolution \((-?\d+)\)\.)");
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.from) + " to " + row.to);
    json request = {{"method", "resolution"},
                    {"params", {{"displayId", displayId}, {"modeId", row.modeId}}}};
    int cuts =
        everyCut(request,
                 [&](int cutAt, const json& reply) {
                   std::string error = reply.value("error", "");
                   std::smatch m;
                   if (error.empty()) {
                     EXPECT_EQ(reply["width"].dump() + "x" + reply["height"].dump(), row.to);
                     EXPECT_EQ(screenSize(), row.to);
                   } else if (std::regex_match(error, m, refused)) {
                     EXPECT_NE(m[1], "0");
                   } else {
                     EXPECT_TRUE(reply == kNoDisplays ||
                                 error ==
                                     "Select an available display and resolution. Refresh if a "
                                     "monitor changed.")
                         << reply;
                   }
                   if (cutAt == 0) {
                     EXPECT_EQ(reply, kNoDisplays);
                   }
                 },
                 {"--output", output, "--mode", row.from});
    EXPECT_GT(cuts, 5);
  }
}

}  // namespace
}  // namespace orvelle::testing
