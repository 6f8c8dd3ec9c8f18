// The helper program from outside: its command line, the socket transport and its exit statuses,
// and the wire protocol on a private X server.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "base64.h"
#include "x_server.h"

namespace orvelle::window_helper {
namespace {

using nlohmann::json;
using orvelle::testing::RunProcess;

const std::string kHelper = ORVELLE_WINDOW_HELPER;
// Tests of the transport need no desktop; an empty DISPLAY keeps them off the session's.
const std::vector<std::string> kNoDisplay = {"DISPLAY="};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at) + "(no newline)");
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// A listening Unix-domain socket whose path has exactly the length asked for.
class Listener {
 public:
  explicit Listener(std::size_t pathLength) {
    char folder[] = "/tmp/orvelle-socket-XXXXXX";
    folder_ = ::mkdtemp(folder);
    path_ = folder_ + "/";
    path_ += std::string(pathLength - path_.size(), 's');
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path_.copy(address.sun_path, path_.size());
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          ::listen(fd_, 4) == 0;
  }
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
    std::filesystem::remove_all(folder_);
  }
  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }

  // Accepts one connection within a few seconds, sends `requests`, closes the sending side and
  // collects everything the helper writes until it closes.
  std::optional<std::string> Converse(const std::string& requests) {
    pollfd wait{fd_, POLLIN, 0};
    if (::poll(&wait, 1, 10000) != 1) return std::nullopt;
    const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return std::nullopt;
    ::send(connection, requests.data(), requests.size(), MSG_NOSIGNAL);
    ::shutdown(connection, SHUT_WR);
    std::string received;
    char buffer[65536];
    ssize_t n;
    while ((n = ::recv(connection, buffer, sizeof buffer, 0)) > 0) received.append(buffer, n);
    ::close(connection);
    return received;
  }

  bool HasPendingConnection() {
    pollfd wait{fd_, POLLIN, 0};
    return ::poll(&wait, 1, 0) == 1;
  }

 private:
  std::string folder_;
  std::string path_;
  int fd_ = -1;
  bool ok_ = false;
};

TEST(HelperTransport, ConnectsToASocketPathOf103Bytes) {
  Listener listener(103);
  ASSERT_TRUE(listener.ok()) << listener.path();
  std::optional<std::string> received;
  std::thread peer([&] { received = listener.Converse("{\"method\":\"releasePointer\"}\n"); });
  const auto result = RunProcess({kHelper, "--socket", listener.path()}, "", kNoDisplay, 20);
  peer.join();
  EXPECT_EQ(result.status, 0) << result.err;
  ASSERT_TRUE(received.has_value()) << "the helper never connected";
  EXPECT_EQ(*received, "{\"result\":{}}\n");
  EXPECT_EQ(result.out, "") << "nothing goes to standard output with a socket";
}

TEST(HelperTransport, RefusesAPathOf104BytesWithoutConnecting) {
  Listener listener(104);
  ASSERT_TRUE(listener.ok()) << listener.path();
  const auto result = RunProcess({kHelper, "--socket", listener.path()}, "", kNoDisplay, 20);
  EXPECT_EQ(result.status, 2);
  EXPECT_FALSE(listener.HasPendingConnection());
  EXPECT_EQ(result.out + result.err, "") << "no message is printed";
}

TEST(HelperTransport, ExitsWithStatus3WhenNobodyListens) {
  const auto result =
      RunProcess({kHelper, "--socket", "/tmp/orvelle-nobody-listens-here"}, "", kNoDisplay, 20);
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.out + result.err, "");
}

TEST(HelperTransport, ServesTheStandardStreamsOtherwise) {
  const std::vector<std::vector<std::string>> commandLines = {
      {kHelper}, {kHelper, "--socket"}, {kHelper, "--other", "--socket"}};
  for (const auto& argv : commandLines) {
    SCOPED_TRACE(argv.size() > 1 ? argv[1] : "no arguments");
    const auto result = RunProcess(argv, "{\"method\":\"releasePointer\"}\n", kNoDisplay, 20);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "{\"result\":{}}\n");
  }
}

TEST(HelperTransport, PermissionsAsksAndExitsWithoutServing) {
  const auto result =
      RunProcess({kHelper, "--permissions"}, "{\"method\":\"releasePointer\"}\n", kNoDisplay, 20);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
}

TEST(HelperProtocol, ABurstIsAnsweredLineByLineInOrder) {
  orvelle::testing::XServer server({.width = 640, .height = 480, .windowManager = true});
  ASSERT_TRUE(server.ok()) << server.error();
  const std::string display = "DISPLAY=" + server.display();
  // Everything arrives in one write; the helper still answers one line at a time.
  const std::string burst =
      "{\"method\":\"windows\"}\n"
      "\n"
      "[\"windows\"]\n"
      "{\"method\":\"windows\",\"junk\":\"\xc3\x28\"}\n"
      "{\"method\":\"capture\",\"params\":{\"windowId\":\"nothing\"}}\n"
      "{\"method\":\"dance\",\"params\":{\"windowId\":\"display:0\"}}\n"
      "{\"method\":\"releasePointer\"}";
  const auto first = RunProcess({kHelper}, "{\"method\":\"windows\"}\n", {display}, 30);
  ASSERT_EQ(first.status, 0) << first.err;
  const json listing = json::parse(first.out);
  ASSERT_TRUE(listing.contains("result")) << listing;
  ASSERT_FALSE(listing["result"]["windows"].empty());
  const std::string displayId = listing["result"]["windows"][0]["id"];
  ASSERT_TRUE(displayId.starts_with("display:")) << displayId;

  std::string input = burst;
  input.replace(input.find("display:0"), 9, displayId);
  input += "\n{\"method\":\"capture\",\"params\":{\"windowId\":\"" + displayId +
           "\",\"encoding\":\"jpeg\",\"maxWidth\":320}}\n";
  const auto result = RunProcess({kHelper}, input, {display}, 30);
  EXPECT_EQ(result.status, 0) << result.err;
  const std::vector<std::string> lines = Lines(result.out);
  ASSERT_EQ(lines.size(), 8u) << result.out.substr(0, 2000);
  EXPECT_TRUE(json::parse(lines[0])["result"]["screenRecording"].get<bool>());
  EXPECT_TRUE(json::parse(lines[1]).contains("error")) << "an empty line";
  EXPECT_EQ(lines[2], "{\"error\":\"Invalid request.\"}");
  EXPECT_EQ(lines[3], "{\"error\":\"Invalid request.\"}") << "not UTF-8";
  EXPECT_EQ(lines[4], "{\"error\":\"Selected window is no longer available. Refresh the list.\"}");
  EXPECT_EQ(lines[5], "{\"error\":\"Unsupported operation.\"}");
  EXPECT_EQ(lines[6], "{\"result\":{}}");
  const json capture = json::parse(lines[7]);
  ASSERT_TRUE(capture.contains("result")) << lines[7].substr(0, 300);
  EXPECT_EQ(capture["result"]["mimeType"], "image/jpeg");
  EXPECT_EQ(capture["result"]["width"], 320);
  EXPECT_EQ(capture["result"]["height"], 240);
  const auto jpeg = Base64DecodeStrict(capture["result"]["image"].get<std::string>());
  ASSERT_TRUE(jpeg.has_value());
  ASSERT_GE(jpeg->size(), 3u);
  EXPECT_EQ((*jpeg)[0], 0xFF);
  EXPECT_EQ((*jpeg)[1], 0xD8);
}

}  // namespace
}  // namespace orvelle::window_helper
