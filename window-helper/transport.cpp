#include "transport.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace orvelle::window_helper {
namespace {

// Callers size their paths for the smallest address field in use (104 bytes with the zero); a
// longer path is refused even where this system's field would hold it.
constexpr std::size_t kLongestSocketPath = 103;

// A pipe holds 64 KiB unless asked for more, so a reply line of a megabyte went out in a dozen
// pieces, each waiting for the reader to be scheduled and drain the one before: on a busy machine
// that cost as much as the encoding. 1 MiB, the most an unprivileged process gets by default,
// holds a full-screen JPEG line in one write.
constexpr int kReplyPipeBytes = 1 << 20;

// Best effort: on anything but a pipe, or above the system's limit, the stream stays as it is.
void WidenReplyPipe(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode) &&
      ::fcntl(fd, F_GETPIPE_SZ) < kReplyPipeBytes) {
    ::fcntl(fd, F_SETPIPE_SZ, kReplyPipeBytes);
  }
}

// Each reply is one fwrite. Through the default 4 KiB buffer a long line leaves in three writes,
// and the first wakes the reader, which then contends with the rest for the pipe's lock; with no
// buffer the line is one write.
std::FILE* Unbuffered(std::FILE* out) {
  if (out != nullptr) std::setvbuf(out, nullptr, _IONBF, 0);
  return out;
}

}  // namespace

CommandLine ReadCommandLine(int argc, char** argv) {
  CommandLine commandLine;
  if (argc < 2) return commandLine;
  const std::string_view first = argv[1];
  if (first == "--permissions") commandLine.permissions = true;
  if (first == "--socket" && argc >= 3) commandLine.socketPath = argv[2];
  return commandLine;
}

Transport OpenTransport(const CommandLine& commandLine) {
  if (!commandLine.socketPath) {
    WidenReplyPipe(STDOUT_FILENO);
    return {{stdin, Unbuffered(stdout)}, 0};
  }
  const std::string& path = *commandLine.socketPath;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  if (path.size() > kLongestSocketPath) return {{}, kSocketPathTooLong};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return {{}, kSocketNotConnected};
  std::FILE* in = ::fdopen(fd, "r");
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  std::FILE* out = copy >= 0 ? Unbuffered(::fdopen(copy, "w")) : nullptr;
  if (in == nullptr || out == nullptr) return {{}, kSocketStreamsFailed};
  return {{in, out}, 0};
}

}  // namespace orvelle::window_helper
