#include "detached_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace orvelle::display_tool {

namespace {

constexpr int kReadyFd = 3;

[[noreturn]] void RunGrandchild(const char* name, int readyFd,
                                const std::function<void(const std::function<void()>&)>& body) {
  prctl(PR_SET_NAME, name);
  // Out of the way first: the pipe may have landed on 0-2 when the tool started without them.
  readyFd = fcntl(readyFd, F_DUPFD_CLOEXEC, 10);
  int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
  }
  dup2(readyFd, kReadyFd);
  // Inherited descriptors (the tool's display connection, its callers' pipes) must not stay open
  // here.
  close_range(kReadyFd + 1, ~0U, 0);
  fcntl(kReadyFd, F_SETFD, FD_CLOEXEC);
  if (chdir("/") != 0) _exit(1);
  // A vanished reader or display server must end writes with an error, not with a signal.
  std::signal(SIGPIPE, SIG_IGN);
  bool reported = false;
  body([&reported] {
    if (reported) return;
    reported = true;
    const char yes = 1;
    if (write(kReadyFd, &yes, 1) != 1) {
      // The parent gave up waiting; serving on is still right.
    }
    close(kReadyFd);
  });
  _exit(0);
}

}  // namespace

bool StartDetached(const char* name,
                   const std::function<void(const std::function<void()>& ready)>& body,
                   std::chrono::milliseconds timeout) {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return false;
  pid_t child = fork();
  if (child < 0) {
    close(ready[0]);
    close(ready[1]);
    return false;
  }
  if (child == 0) {
    close(ready[0]);
    setsid();
    // The intermediate child exits at once so that nobody has to reap the long-lived one.
    pid_t grandchild = fork();
    if (grandchild == 0) RunGrandchild(name, ready[1], body);
    _exit(grandchild < 0 ? 1 : 0);
  }
  close(ready[1]);
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  char answer = 0;
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd fd{ready[0], POLLIN, 0};
    int n = poll(&fd, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (read(ready[0], &answer, 1) != 1) answer = 0;
    break;
  }
  close(ready[0]);
  return answer == 1;
}

}  // namespace orvelle::display_tool
