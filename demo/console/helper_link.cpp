#include "helper_link.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "child_process.h"
#include "json_io.h"

namespace orvelle::demo {

namespace {

// Longer than the helper's own 10-second limits on a snapshot plus a capture.
constexpr int kReplyMilliseconds = 25000;
constexpr int kConnectMilliseconds = 10000;

nlohmann::json ConsoleError(const char* message) { return {{"error", message}}; }

constexpr std::string_view kSocketName = "/helper.sock";

// A private folder for the socket in the temporary folder, or in /tmp when the temporary folder's
// path leaves no room for the socket's (a socket's path holds at most 107 bytes).
std::string SocketFolderPattern() {
  constexpr std::string_view leaf = "/orvelle-console-XXXXXX";
  std::error_code error;
  std::string base = std::filesystem::temp_directory_path(error).string();
  if (error || base.size() + leaf.size() + kSocketName.size() >= sizeof(sockaddr_un{}.sun_path))
    base = "/tmp";
  return base + std::string(leaf);
}

}  // namespace

HelperLink::HelperLink(std::string helperPath) : helperPath_(std::move(helperPath)) {}

HelperLink::~HelperLink() {
  disconnect();
  if (listener_ >= 0) close(listener_);
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

bool HelperLink::connect() {
  if (listener_ < 0) {
    // A private folder (mode 0700) so that no other user can connect in the helper's place.
    std::string pattern = SocketFolderPattern();
    if (!mkdtemp(pattern.data())) return false;
    folder_ = pattern;
    std::string path = folder_ + std::string(kSocketName);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) return false;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 1) != 0) {
      close(listener_);
      listener_ = -1;
      return false;
    }
  }
  helper_ = StartChild({helperPath_, "--socket", folder_ + std::string(kSocketName)}, -1, -1);
  if (helper_ < 0) return false;
  pollfd waiting{listener_, POLLIN, 0};
  if (poll(&waiting, 1, kConnectMilliseconds) != 1) {
    disconnect();
    return false;
  }
  connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (connection_ < 0) disconnect();
  return connection_ >= 0;
}

void HelperLink::disconnect() {
  if (connection_ >= 0) close(connection_);  // the helper ends with its input
  connection_ = -1;
  EndChild(helper_);
  helper_ = -1;
  buffered_.clear();
}

bool HelperLink::exchange(const std::string& line, std::string& reply) {
  std::size_t written = 0;
  while (written < line.size()) {
    ssize_t n = send(connection_, line.data() + written, line.size() - written, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyMilliseconds);
  char buffer[1 << 16];
  while (true) {
    std::size_t end = buffered_.find('\n');
    if (end != std::string::npos) {
      reply = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd readable{connection_, POLLIN, 0};
    int ready = poll(&readable, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t n = recv(connection_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffered_.append(buffer, static_cast<std::size_t>(n));
  }
}

nlohmann::json HelperLink::request(const nlohmann::json& request) {
  std::lock_guard lock(mutex_);
  const std::string line = CompactJson(request) + "\n";
  std::string reply;
  // A helper that ended since the last request is started once more; a request it did not
  // answer is not sent again, since input must not be repeated.
  if (connection_ < 0 && !connect()) return ConsoleError("The window helper could not be started.");
  if (!exchange(line, reply)) {
    disconnect();
    return ConsoleError("The window helper did not answer.");
  }
  auto object = ParseJsonObject(reply);
  if (!object) return ConsoleError("The window helper gave a malformed reply.");
  return *object;
}

}  // namespace orvelle::demo
