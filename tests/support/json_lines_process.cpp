/*
 * Runs a child process over two pipes and trades one line of JSON for another. The constructor
 * keeps the parent's pipe ends, and request() writes a line, then gathers output in a buffer until
 * a newline arrives. The destructor closes the input first, so that a child reading to end of file
 * can exit before it is stopped.
 */
#include "json_lines_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "poll_until.h"
#include "x_server.h"

namespace orvelle::testing {

JsonLinesProcess::JsonLinesProcess(const std::vector<std::string>& argv,
                                   const std::vector<std::string>& environment) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  pid_ = StartProcess(argv, environment, in[0], out[1]);
  // While the parent held the child's write end, read() would not report end of file after the
  // child exits.
  close(in[0]);
  close(out[1]);
  input_ = in[1];
  output_ = out[0];
  // A program that has ended must fail the next write, not end the test.
  signal(SIGPIPE, SIG_IGN);
}

JsonLinesProcess::~JsonLinesProcess() {
  closeInput();
  if (wait(5) == -1) StopProcess(pid_);
  if (output_ >= 0) close(output_);
}

nlohmann::json JsonLinesProcess::request(const nlohmann::json& request, double seconds) {
  if (input_ < 0) return nullptr;
  const std::string line = request.dump() + "\n";
  if (write(input_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    return nullptr;
  }
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(seconds));
  while (buffer_.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd fd{output_, POLLIN, 0};
    // A signal can end poll() early with -1, so the loop gives up only when no whole millisecond
    // is left.
    if (poll(&fd, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0) {
      if (left.count() <= 0) return nullptr;
      continue;
    }
    char chunk[65536];
    const ssize_t n = read(output_, chunk, sizeof chunk);
    if (n <= 0) return nullptr;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
  const std::size_t end = buffer_.find('\n');
  const std::string reply = buffer_.substr(0, end);
  // Bytes after the newline stay for the next call.
  buffer_.erase(0, end + 1);
  // With exceptions off, a malformed reply parses to a discarded value, which the caller sees as
  // null, like a missing reply.
  nlohmann::json parsed = nlohmann::json::parse(reply, nullptr, false);
  return parsed.is_discarded() ? nlohmann::json() : parsed;
}

void JsonLinesProcess::closeInput() {
  if (input_ >= 0) close(input_);
  input_ = -1;
}

int JsonLinesProcess::wait(double seconds) {
  if (pid_ <= 0) return -1;
  int status = 0;
  if (!PollUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; },
                 std::chrono::duration<double>(seconds)))
    return -1;
  pid_ = -1;
  // A child killed by a signal gives -1, the same as a timeout.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace orvelle::testing
