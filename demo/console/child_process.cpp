/*
 * Starts programs with posix_spawn and, for a single run, feeds and reads them through pipes.
 * RunChild hands StartChild the child's ends of two pipes, writes the input, reads until end of
 * file and then waits for the exit, with reading and waiting sharing one deadline. A child that
 * overruns it goes to EndChild, which stops and reaps it.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace orvelle::demo {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as an endless wait; with 0 it checks once and
// returns.
int MillisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

bool Reaped(pid_t pid, Clock::time_point deadline) {
  while (true) {
    // Anything but 0 ends the wait: the pid once the child is reaped, or -1 when there is no such
    // child to wait for.
    if (waitpid(pid, nullptr, WNOHANG) != 0) return true;
    if (Clock::now() >= deadline) return false;
    poll(nullptr, 0, 10);
  }
}

}  // namespace

pid_t StartChild(const std::vector<std::string>& argv, int input, int output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input >= 0) {
    // dup2 clears close-on-exec on the copy, so descriptor 0 survives the exec while the O_CLOEXEC
    // pipe ends from RunChild do not.
    posix_spawn_file_actions_adddup2(&actions, input, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (output >= 0) {
    posix_spawn_file_actions_adddup2(&actions, output, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  std::vector<char*> args;
  for (const std::string& argument : argv) args.push_back(const_cast<char*>(argument.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int failed = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed ? -1 : pid;
}

void EndChild(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (Reaped(pid, Clock::now() + std::chrono::seconds(2))) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

std::optional<std::string> RunChild(const std::vector<std::string>& argv, const std::string& input,
                                    std::chrono::milliseconds limit) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return std::nullopt;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return std::nullopt;
  }
  pid_t pid = StartChild(argv, in[0], out[1]);
  // The child has its own copies by now. Were out[1] left open here, the read loop would never see
  // end of file.
  close(in[0]);
  close(out[1]);
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    return std::nullopt;
  }
  // A request is small, so it fits the pipe and can be written before any reading.
  const Clock::time_point deadline = Clock::now() + limit;
  std::size_t written = 0;
  while (written < input.size()) {
    ssize_t n = write(in[1], input.data() + written, input.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  close(in[1]);
  std::string reply;
  bool ended = false;
  char buffer[65536];
  while (!ended) {
    pollfd readable{out[0], POLLIN, 0};
    int ready = poll(&readable, 1, MillisecondsLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended = true;
    } else {
      reply.append(buffer, static_cast<std::size_t>(n));
    }
  }
  close(out[0]);
  // A child may close its output and still run on, so end of file alone is not enough; it must
  // also exit before the deadline.
  if (!ended || !Reaped(pid, deadline)) {
    EndChild(pid);
    return std::nullopt;
  }
  return reply;
}

}  // namespace orvelle::demo
