#pragma once
// Where requests come from and replies go: the standard streams, or a Unix-domain socket that the
// caller listens on.

#include <cstdio>
#include <optional>
#include <string>

namespace orvelle::window_helper {

struct CommandLine {
  bool permissions = false;
  std::optional<std::string> socketPath;
};

// Only the first argument counts ("--socket" also takes the second).
CommandLine ReadCommandLine(int argc, char** argv);

struct Streams {
  std::FILE* in = nullptr;
  std::FILE* out = nullptr;
};

// Exit statuses of a failed socket transport.
inline constexpr int kSocketPathTooLong = 2;
inline constexpr int kSocketNotConnected = 3;
inline constexpr int kSocketStreamsFailed = 4;

struct Transport {
  Streams streams;
  int failure = 0;  // one of the statuses above; 0 when the streams are set
};

// Connects to the socket (no retry, no message); without a path, the standard streams.
Transport OpenTransport(const CommandLine& commandLine);

}  // namespace orvelle::window_helper
