// The Screen Sharing probe against real sockets on 127.0.0.1:5900, in this program's own network
// namespace: a listener that accepts, nothing listening, and a listener whose backlog is full so
// that the handshake does not complete.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <vector>

#include <gtest/gtest.h>
#include <private_network.h>

#include "startup/service_status.h"
#include "system_services.h"

namespace orvelle::connection_app {
namespace {

using namespace std::chrono_literals;

sockaddr_in ProbeAddress() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kProbePort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

class Socket {
 public:
  explicit Socket(int flags = 0) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Socket(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// A client connection that is never accepted; false when it did not complete within the wait.
bool ConnectWithoutAccept(std::vector<Socket>& clients, std::chrono::milliseconds wait) {
  Socket& client = clients.emplace_back(SOCK_NONBLOCK);
  sockaddr_in address = ProbeAddress();
  if (::connect(client.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
    return true;
  if (errno != EINPROGRESS) return false;
  pollfd entry{client.fd(), POLLOUT, 0};
  return ::poll(&entry, 1, static_cast<int>(wait.count())) == 1;
}

class ScreenSharingProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::PrivateNetworkProblem().empty())
      GTEST_SKIP() << "port 5900 needs a network namespace of its own: "
                   << testing::PrivateNetworkProblem();
  }
  TcpProbeResult Probe() { return services_->probeTcp(kProbeHost, kProbePort, kProbeTimeout); }

  std::unique_ptr<SystemServices> services_ = MakeSystemServices();
};

TEST_F(ScreenSharingProbeTest, AListenerThatAcceptsAnswers) {
  testing::LoopbackListener listener(kProbePort, 8);
  ASSERT_EQ(listener.error(), "");
  EXPECT_EQ(Probe(), TcpProbeResult::kAnswering);
}

TEST_F(ScreenSharingProbeTest, NothingListeningIsRefused) {
  EXPECT_EQ(Probe(), TcpProbeResult::kRefused);
}

// With its accept queue full a listener drops new handshakes; the probe gives up after 200 ms.
TEST_F(ScreenSharingProbeTest, AListenerWhoseBacklogIsFullIsNotReadyInTime) {
  testing::LoopbackListener listener(kProbePort, 0);
  ASSERT_EQ(listener.error(), "");
  std::vector<Socket> clients;
  bool full = false;
  for (int i = 0; i < 16 && !full; ++i) full = !ConnectWithoutAccept(clients, 100ms);
  ASSERT_TRUE(full) << "the backlog never filled";
  EXPECT_EQ(Probe(), TcpProbeResult::kTimeout);
}

}  // namespace
}  // namespace orvelle::connection_app
