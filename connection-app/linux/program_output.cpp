/*
 * Runs a program with a filtered copy of this process's environment, gathers its standard output
 * through a pipe and returns the text only for exit status 0. The caller is blocked throughout,
 * first until the pipe reaches end-of-file and then until the child has been reaped. Error output
 * is discarded.
 */
#include "linux/program_output.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

extern char** environ;

namespace orvelle::connection_app {

namespace {

// The whole name must match: "PATH" in unset drops "PATH=/bin" but keeps "PATHS=x". An entry
// without '=' counts as all name.
bool Unset(const char* entry, const std::vector<std::string>& unset) {
  const std::string_view text(entry);
  const std::string_view name = text.substr(0, text.find('='));
  return std::find(unset.begin(), unset.end(), name) != unset.end();
}

}  // namespace

std::optional<std::string> RunForOutput(const std::string& program,
                                        const std::vector<std::string>& arguments,
                                        const std::vector<std::string>& unset) {
  // The arrays only borrow their strings, which outlive the spawn call. The casts are there
  // because posix_spawn takes pointers to non-const char.
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** entry = environ; *entry; ++entry)
    if (!Unset(*entry, unset)) envp.push_back(*entry);
  envp.push_back(nullptr);

  // Close-on-exec, so that no other child started meanwhile holds the pipe open.
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // The duplicate on standard output does not inherit close-on-exec, so the child keeps it while
  // both original pipe ends close at exec.
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // An ignored SIGPIPE and a blocked signal mask would both survive exec, so the child gets the
  // default action and an empty mask.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  // The path is used as given, without a PATH search. Failure comes back as the return value, not
  // through errno.
  const int error =
      posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(output[1]);
  // The parent's write end has to be closed by now, or the read loop would never see end-of-file.
  if (error != 0) {
    ::close(output[0]);
    return std::nullopt;
  }

  // Read to the end before waiting: a long listing must not stall the program on a full pipe.
  std::string collected;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(output[0], buffer, sizeof buffer);
    if (n > 0) {
      collected.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(output[0]);
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  // Death by a signal counts as failure too. A program that succeeds without printing gives an
  // empty string, not nullopt.
  if (waited != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return collected;
}

}  // namespace orvelle::connection_app
