/*
 * Resolves a host and tries its addresses one after another until one accepts a TCP connection.
 * All attempts share one deadline, fixed before the lookup, so a slow address leaves less time for
 * the next. A failed lookup and a list in which every address fails both give kRefused.
 */
#include "linux/tcp_probe.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

namespace orvelle::connection_app {
namespace {

using Clock = std::chrono::steady_clock;

// kFailed lets the caller go on to the next address; kTimeout ends the whole probe, as the shared
// deadline has passed for the others as well.
enum class Attempt { kAnswering, kFailed, kTimeout };

Attempt Connect(const addrinfo& address, Clock::time_point deadline) {
  int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                    address.ai_protocol);
  if (fd < 0) return Attempt::kFailed;
  Attempt result = Attempt::kFailed;
  if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) {
    result = Attempt::kAnswering;
  } else if (errno == EINPROGRESS) {
    pollfd entry{fd, POLLOUT, 0};
    for (;;) {
      // The time left is worked out anew on each pass, so an interrupted poll does not extend the
      // wait. Rounding up turns 0.4 ms into 1 ms; rounding down would give 0 and report a timeout
      // early.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        result = Attempt::kTimeout;
        break;
      }
      int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        result = Attempt::kTimeout;
        break;
      }
      int error = 0;
      socklen_t length = sizeof error;
      // A socket becomes ready when its connect fails as well as when it succeeds; only a pending
      // error of 0 means that the connection stands.
      if (ready > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
        result = Attempt::kAnswering;
      break;
    }
  }
  ::close(fd);
  return result;
}

}  // namespace

TcpProbeResult ProbeTcp(const std::string& host, std::uint16_t port,
                        std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* addresses = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &addresses) != 0)
    return TcpProbeResult::kRefused;
  TcpProbeResult result = TcpProbeResult::kRefused;
  for (addrinfo* address = addresses; address; address = address->ai_next) {
    Attempt attempt = Connect(*address, deadline);
    if (attempt == Attempt::kAnswering) {
      result = TcpProbeResult::kAnswering;
      break;
    }
    if (attempt == Attempt::kTimeout) {
      result = TcpProbeResult::kTimeout;
      break;
    }
  }
  ::freeaddrinfo(addresses);
  return result;
}

}  // namespace orvelle::connection_app
