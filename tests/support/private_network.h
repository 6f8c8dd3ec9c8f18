#pragma once
// A network namespace of the test process's own, for tests that need a fixed port (the Screen
// Sharing probe's 127.0.0.1:5900) without meeting a real service or a parallel test.

#include <cstdint>
#include <string>

namespace orvelle::testing {

// Moves this process, and every process it starts from now on, into a new network namespace with
// its loopback interface up. As root the namespace is made directly; otherwise inside a user
// namespace that maps the process's own user and group. Call it from main while the process has
// one thread. Returns what prevented it, or an empty string. Start X servers before it: a server
// inside would see none of the machine's displays and take a number already in use.
std::string EnterPrivateNetwork();

// What EnterPrivateNetwork returned, or a note that it was not called: a test that needs the
// namespace skips with this reason instead of passing without it.
const std::string& PrivateNetworkProblem();

// A TCP listener on 127.0.0.1:port that never accepts by itself: connections complete in the
// kernel until its backlog is full. Closed when destroyed or by close().
class LoopbackListener {
 public:
  LoopbackListener(std::uint16_t port, int backlog);
  ~LoopbackListener() { close(); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // Empty while listening, else what failed.
  const std::string& error() const { return error_; }
  void close();

 private:
  int fd_ = -1;
  std::string error_;
};

}  // namespace orvelle::testing
