/*
 * Finds sway's IPC socket and exchanges one message with it per connection. A request is a fixed
 * header of magic bytes, payload length and message type, followed by the payload; the answer has
 * the same layout and its body is parsed as JSON. SwayRequest opens a new connection for each call
 * and blocks until the answer is complete or the time is up. Failures on the way, from connecting
 * to parsing, come back as an empty optional without a reason.
 */
#include "wayland/sway_ipc.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace orvelle::wayland {
namespace {

constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
// The six magic bytes and two 32-bit fields: 14 bytes.
constexpr std::size_t kHeaderSize = sizeof kMagic + 8;
// Header and body share this time; it does not start again between them.
constexpr auto kAnswerLimit = std::chrono::seconds(2);

// Owns the descriptor, so each early return in SwayRequest closes it; a copy would close it twice.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// A stream may deliver an answer in pieces, so this reads until size bytes are there, waiting each
// time only for what is left until the deadline. A size of 0 succeeds at once.
bool ReadExactly(int fd, char* into, std::size_t size,
                 std::chrono::steady_clock::time_point deadline) {
  std::size_t done = 0;
  while (done < size) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Less than a whole millisecond rounds down to 0 and counts as expired.
    if (left.count() <= 0) return false;
    pollfd waiting{fd, POLLIN, 0};
    if (poll(&waiting, 1, static_cast<int>(left.count())) <= 0) return false;
    const ssize_t got = read(fd, into + done, size - done);
    // 0 means that the other side closed the connection before the answer was complete.
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

std::optional<std::string> SwaySocket() {
  const char* announced = std::getenv("SWAYSOCK");
  if (announced != nullptr && *announced != '\0') return std::string(announced);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return std::nullopt;
  std::error_code error;
  // With the error code, a folder that cannot be opened gives an empty loop instead of an
  // exception. The listing has no set order, so with several matching sockets any of them may be
  // taken.
  for (const auto& entry : std::filesystem::directory_iterator(runtime, error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("sway-ipc.") && name.ends_with(".sock")) return entry.path().string();
  }
  return std::nullopt;
}

std::optional<nlohmann::json> SwayRequest(const std::string& socketPath, SwayMessage type,
                                          std::string_view payload) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path that exactly fills sun_path is refused too, since the closing NUL needs a byte.
  if (socketPath.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.fd() < 0 ||
      connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return std::nullopt;
  }
  std::string message(kMagic, sizeof kMagic);
  // Both fields go out in the machine's own byte order, as the i3 IPC protocol wants.
  const std::uint32_t header[2] = {static_cast<std::uint32_t>(payload.size()),
                                   static_cast<std::uint32_t>(type)};
  message.append(reinterpret_cast<const char*>(header), sizeof header);
  message.append(payload);
  // MSG_NOSIGNAL: a sway that went away must not end the program.
  if (send(socket.fd(), message.data(), message.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(message.size())) {
    return std::nullopt;
  }
  const auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
  char answerHeader[kHeaderSize];
  if (!ReadExactly(socket.fd(), answerHeader, sizeof answerHeader, deadline) ||
      std::memcmp(answerHeader, kMagic, sizeof kMagic) != 0) {
    return std::nullopt;
  }
  std::uint32_t length = 0;
  // The length sits at offset 6, which is not aligned for a 32-bit read, hence the copy.
  std::memcpy(&length, answerHeader + sizeof kMagic, sizeof length);
  std::string body(length, '\0');
  if (!ReadExactly(socket.fd(), body.data(), body.size(), deadline)) return std::nullopt;
  // The last argument turns exceptions off; a body that does not parse, an empty one included,
  // gives a discarded value.
  nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
  if (answer.is_discarded()) return std::nullopt;
  return answer;
}

}  // namespace orvelle::wayland
