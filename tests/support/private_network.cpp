/*
 * Moves the calling process into a network namespace of its own with a working loopback interface,
 * and provides a listener on it. EnterPrivateNetwork() tries a plain unshare, falls back to a user
 * namespace, then raises loopback. The outcome goes into one shared string, where empty means
 * success.
 */
#include "private_network.h"

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace orvelle::testing {

namespace {

// Starts out as a failure, so that a program which never calls EnterPrivateNetwork() reports a
// problem.
std::string& Problem() {
  static std::string problem = "the test program did not enter a network namespace of its own";
  return problem;
}

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// The content goes out in a single write, since the kernel accepts an id map only once, and a
// short write counts as failure.
bool WriteProcFile(const char* path, const std::string& content) {
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  return ::close(fd) == 0 && ok;
}

// Without privileges a user namespace grants the capabilities over the new network namespace;
// mapping the own ids keeps files and processes owned as before.
std::string EnterThroughUserNamespace() {
  // Read before unshare(), because until the maps are written the process sees the overflow ids
  // instead of its own.
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
    return SystemError("no network namespace as root nor inside a user namespace (unshare)");
  // An unprivileged process must deny setgroups before the kernel accepts its gid_map. For uid
  // 1000 the map line is "1000 1000 1": id inside, id outside, count.
  if (!WriteProcFile("/proc/self/setgroups", "deny") ||
      !WriteProcFile("/proc/self/uid_map",
                     std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
      !WriteProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
    return SystemError("the user namespace's id maps could not be written");
  return "";
}

// A new network namespace starts with loopback down. The socket only serves as a handle for the
// ioctl calls.
std::string BringLoopbackUp() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return SystemError("socket for the loopback interface");
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::string problem;
  // The flags are read first because setting them replaces the whole set.
  if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    problem = SystemError("reading the loopback interface's flags");
  } else {
    request.ifr_flags |= IFF_UP;
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0)
      problem = SystemError("bringing the loopback interface up");
  }
  ::close(fd);
  return problem;
}

}  // namespace

std::string EnterPrivateNetwork() {
  std::string problem;
  if (::unshare(CLONE_NEWNET) != 0) problem = EnterThroughUserNamespace();
  if (problem.empty()) problem = BringLoopbackUp();
  return Problem() = problem;
}

const std::string& PrivateNetworkProblem() { return Problem(); }

LoopbackListener::LoopbackListener(std::uint16_t port, int backlog)
    : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int yes = 1;
  // The chain stops at the first failure, so errno still belongs to the step that failed.
  if (fd_ < 0 || ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
      ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd_, backlog) != 0)
    error_ = SystemError("listening on 127.0.0.1:" + std::to_string(port));
}

void LoopbackListener::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace orvelle::testing
