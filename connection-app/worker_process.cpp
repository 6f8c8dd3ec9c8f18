#include "worker_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <cerrno>
#include <filesystem>
#include <utility>

extern char** environ;

namespace orvelle::connection_app {

WorkerProcess WorkerProcess::Launch(const std::string& executable, const std::string& folder) {
  // The child changes folder before it runs the executable, so a relative path must be
  // resolved here, against the app's own folder.
  std::error_code ignored;
  const std::string program = std::filesystem::absolute(executable, ignored).string();
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  // The worker must stay stoppable by SIGTERM whatever the app blocks or ignores.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = -1;
  int error = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return WorkerProcess(error == 0 ? pid : -1);
}

WorkerProcess::WorkerProcess(WorkerProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), exited_(std::exchange(other.exited_, true)) {}

WorkerProcess& WorkerProcess::operator=(WorkerProcess&& other) noexcept {
  pid_ = std::exchange(other.pid_, -1);
  exited_ = std::exchange(other.exited_, true);
  return *this;
}

bool WorkerProcess::isRunning() {
  if (exited_) return false;
  int status = 0;
  pid_t result;
  do {
    result = ::waitpid(pid_, &status, WNOHANG);
  } while (result < 0 && errno == EINTR);
  // 0: still running. Our pid: it has exited and is now reaped. -1 (ECHILD): someone else
  // reaped it, so it is gone too.
  if (result != 0) exited_ = true;
  return !exited_;
}

void WorkerProcess::terminate() {
  if (isRunning()) ::kill(pid_, SIGTERM);
}

}  // namespace orvelle::connection_app
