/*
 * Finds a program on a search path and starts it through two forks. The middle child exits at once
 * and is reaped here, while the grandchild becomes the program; a pipe carries back an errno if
 * that fails.
 */
#include "linux/detached_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <sstream>

extern char** environ;

namespace orvelle::connection_app {

std::string FindProgram(const std::string& name, const std::string& searchPath) {
  if (name.empty() || name.find('/') != std::string::npos) return {};
  std::istringstream folders(searchPath);
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (folder.empty() || folder[0] != '/') continue;  // never the current folder
    std::string candidate = folder + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

bool StartDetached(const std::vector<std::string>& arguments, DetachedOutput output) {
  if (arguments.empty()) return false;
  // Built before the fork because push_back may allocate, which is not async-signal-safe. The
  // pointers borrow the text of arguments.
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  // The grandchild reports a failed exec through the pipe; a successful exec closes it empty.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  pid_t child = ::fork();
  if (child < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return false;
  }
  if (child == 0) {
    // Only async-signal-safe calls from here on: the app has other threads.
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild > 0) ::_exit(0);
    if (grandchild == 0) {
      // A blocked-signal mask survives exec, so the program would otherwise start with the calling
      // thread's.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::signal(SIGPIPE, SIG_DFL);
      int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        if (output == DetachedOutput::kNullDevice) {
          ::dup2(null, STDOUT_FILENO);
          ::dup2(null, STDERR_FILENO);
        }
      }
      ::execve(argv[0], argv.data(), environ);
    }
    // Reached when the second fork or the execve failed; both leave their cause in errno.
    int error = errno;
    ssize_t ignored = ::write(report[1], &error, sizeof error);
    (void)ignored;
    ::_exit(127);
  }
  ::close(report[1]);
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  // End of file without data means the exec closed the last write end; a failure delivers an int,
  // so got is positive and the result false.
  return got == 0;
}

}  // namespace orvelle::connection_app
