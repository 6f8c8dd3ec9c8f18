// The helper program from outside: its command line, the socket transport and its exit statuses,
// and the wire protocol on a private X server.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "base64.h"
#include "poll_until.h"
#include "x_server.h"

namespace orvelle::window_helper {
namespace {

using nlohmann::json;
using orvelle::testing::RunProcess;

const std::string kHelper = ORVELLE_WINDOW_HELPER;
// Tests of the transport need no desktop; an empty DISPLAY and WAYLAND_DISPLAY keep them off the
// session's.
const std::vector<std::string> kNoDisplay = {"DISPLAY=", "WAYLAND_DISPLAY="};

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
  std::optional<std::string> converse(const std::string& requests) {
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

  bool hasPendingConnection() {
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
  std::thread peer([&] { received = listener.converse("{\"method\":\"releasePointer\"}\n"); });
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
  EXPECT_FALSE(listener.hasPendingConnection());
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

// The helper as the worker keeps it running: requests written one by one, replies read as they
// come, the process ended by closing its input.
class RunningHelper {
 public:
  explicit RunningHelper(const std::vector<std::string>& environment) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string_view entry = *e;
      if (!entry.starts_with("DISPLAY=") && !entry.starts_with("WAYLAND_DISPLAY="))
        env.emplace_back(entry);
    }
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<char*> envp, argv = {const_cast<char*>(kHelper.c_str()), nullptr};
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, kHelper.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~RunningHelper() {
    closeInput();
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // What the pipe of its replies holds; the pipe is shared, so this end sees the helper's setting.
  int replyPipeBytes() const { return ::fcntl(out_, F_GETPIPE_SZ); }

  void send(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void closeInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  // The next reply line, or nothing when none came within the timeout or the output ended.
  std::optional<std::string> reply(std::chrono::seconds timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (const std::size_t end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd fd{out_, POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // The exit status once the process ended within the timeout, else -1.
  int exitStatus(std::chrono::seconds timeout = std::chrono::seconds(30)) {
    int status = 0;
    if (!orvelle::testing::PollUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; },
                                     timeout, std::chrono::milliseconds(10)))
      return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

json Parsed(const std::optional<std::string>& line) {
  if (!line) return json();
  return json::parse(*line, nullptr, false);
}

bool IsReply(const json& reply) {
  return reply.is_object() && reply.size() == 1 &&
         (reply.contains("result") || reply.contains("error"));
}

// The borrowed keycodes that a typing helper lists on the root window ("" when none).
std::string TypingKeycodes(const std::string& display) {
  const auto result = RunProcess({"xprop", "-root", "_ORVELLE_TYPING_KEYCODES"}, "", {display}, 10);
  const std::size_t equals = result.out.find(" = ");
  return equals == std::string::npos ? "" : result.out.substr(equals + 3);
}

std::string DisplayId(const std::string& display) {
  const auto first = RunProcess({kHelper}, "{\"method\":\"windows\"}\n", {display}, 30);
  const json listing = json::parse(first.out, nullptr, false);
  if (!listing.contains("result") || listing["result"]["windows"].empty()) return "";
  return listing["result"]["windows"][0]["id"];
}

// Characters that no layout has, so that each borrows a keycode and is paced.
std::string SlowText() {
  std::string text;
  for (int i = 0; i < 900; ++i) text += "\u2603";
  return text;
}

// Without a display, the helper answered "windows" with the Screen Recording refusal, which sends
// a person to a permission that cannot be granted. It says what is missing instead.
TEST(HelperProtocol, WithoutADisplayEachRequestSaysSo) {
  const auto result =
      RunProcess({kHelper},
                 "{\"method\":\"windows\"}\n"
                 "{\"method\":\"capture\",\"params\":{\"windowId\":\"display:1\"}}\n"
                 "{\"method\":\"releasePointer\"}\n",
                 kNoDisplay, 20);
  EXPECT_EQ(result.status, 0);
  EXPECT_THAT(
      Lines(result.out),
      ::testing::ElementsAre("{\"error\":\"No X display is available.\"}",
                             "{\"error\":\"No X display is available.\"}", "{\"result\":{}}"));
}

// A reply pipe of the default 64 KiB made every capture line wait for the reader a dozen times.
// The helper widens it to 1 MiB, or to the system's limit for pipes when that is lower.
TEST(HelperTransport, WidensThePipeItRepliesOn) {
  RunningHelper helper(kNoDisplay);
  ASSERT_TRUE(helper.ok());
  helper.send("{\"method\":\"releasePointer\"}");
  ASSERT_EQ(helper.reply(), "{\"result\":{}}");
  int limit = 1 << 20;
  if (::geteuid() != 0) {
    std::ifstream("/proc/sys/fs/pipe-max-size") >> limit;
    limit = std::min(limit, 1 << 20);
  }
  EXPECT_GE(helper.replyPipeBytes(), limit);
}

// With the X server gone the helper once ended through Xlib's default handler with status 1: the
// request in flight and those after it got no reply. Now each gets its one reply and the helper
// ends with its input, with status 0.
TEST(HelperProtocol, TheXServerGoingAwayLeavesNoRequestUnanswered) {
  for (const bool typing : {true, false}) {
    SCOPED_TRACE(typing ? "during typing" : "during a capture loop");
    auto server = std::make_unique<orvelle::testing::XServer>(
        orvelle::testing::XServerOptions{.width = 640, .height = 480, .windowManager = true});
    ASSERT_TRUE(server->ok()) << server->error();
    const std::string display = "DISPLAY=" + server->display();
    const std::string displayId = DisplayId(display);
    ASSERT_FALSE(displayId.empty());
    const std::string capture =
        json{{"method", "capture"}, {"params", {{"windowId", displayId}, {"maxWidth", 320}}}}
            .dump();
    RunningHelper helper({display});
    ASSERT_TRUE(helper.ok());
    int sent = 0, answered = 0;
    if (typing) {
      helper.send(
          json{{"method", "input"},
               {"params", {{"action", "text"}, {"text", SlowText()}, {"windowId", displayId}}}}
              .dump());
      ++sent;
      // Typing has begun once its first borrowed keycode is listed.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (TypingKeycodes(display).empty() && std::chrono::steady_clock::now() < deadline) {
      }
      ASSERT_FALSE(TypingKeycodes(display).empty());
    } else {
      for (; sent < 20; ++sent) helper.send(capture);
      for (; answered < 3; ++answered) ASSERT_TRUE(IsReply(Parsed(helper.reply()))) << answered;
    }
    server.reset();
    for (const std::string& request :
         {std::string("{\"method\":\"windows\"}"), capture,
          json{{"method", "input"},
               {"params", {{"action", "click"}, {"x", 0.5}, {"y", 0.5}, {"windowId", displayId}}}}
              .dump(),
          std::string("{\"method\":\"releasePointer\"}"),
          std::string("{\"method\":\"windows\"}")}) {
      helper.send(request);
      ++sent;
    }
    helper.closeInput();
    json last;
    for (; answered < sent; ++answered) {
      last = Parsed(helper.reply());
      ASSERT_TRUE(IsReply(last)) << "reply " << answered << " of " << sent;
    }
    EXPECT_EQ(last, json({{"error", "The connection to the X display was lost."}}));
    EXPECT_EQ(helper.reply(std::chrono::seconds(5)), std::nullopt) << "a reply too many";
    EXPECT_EQ(helper.exitStatus(), 0);
  }
}

// Keycodes borrowed for typing stayed remapped after a kill -9 until the next typing request; the
// next helper puts them back as it starts, before any request.
TEST(HelperProtocol, KeycodesLeftByAKilledHelperAreRestoredAtStart) {
  orvelle::testing::XServer server({.width = 640, .height = 480, .windowManager = true});
  ASSERT_TRUE(server.ok()) << server.error();
  const std::string display = "DISPLAY=" + server.display();
  const std::string displayId = DisplayId(display);
  ASSERT_FALSE(displayId.empty());
  const auto keymap = [&] { return RunProcess({"xmodmap", "-pke"}, "", {display}, 10).out; };
  const std::string before = keymap();
  {
    RunningHelper typist({display});
    ASSERT_TRUE(typist.ok());
    typist.send(
        json{{"method", "input"},
             {"params", {{"action", "text"}, {"text", SlowText()}, {"windowId", displayId}}}}
            .dump());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (TypingKeycodes(display).empty() && std::chrono::steady_clock::now() < deadline) {
    }
    ASSERT_FALSE(TypingKeycodes(display).empty());
    ::kill(typist.pid(), SIGKILL);
    EXPECT_EQ(typist.exitStatus(), -1);
  }
  ASSERT_FALSE(TypingKeycodes(display).empty()) << "nothing was left to restore";
  ASSERT_NE(keymap(), before);

  RunningHelper next({display});
  ASSERT_TRUE(next.ok());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!TypingKeycodes(display).empty() && std::chrono::steady_clock::now() < deadline) {
  }
  EXPECT_EQ(TypingKeycodes(display), "");
  EXPECT_EQ(keymap(), before);
  next.closeInput();
  EXPECT_EQ(next.exitStatus(), 0);
}

}  // namespace
}  // namespace orvelle::window_helper
