#pragma once
// A gateway for update tests and the demo: an HTTPS server on 127.0.0.1 that serves fixed
// responses by path and can misbehave on purpose (redirect, declare a wrong length or none, stall,
// send too much, close early). Certificates are made when needed with the openssl tool, never
// taken from the system.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvelle::testing {

// A test CA, a leaf it issued and a self-signed leaf, both leaves for 127.0.0.1 and localhost,
// and a leaf the CA issued for the name other.example only; valid from now for two days.
struct TestCertificates {
  std::filesystem::path caFile;  // PEM; trusted by pointing SSL_CERT_FILE at it
  std::filesystem::path issuedCert, issuedKey;
  std::filesystem::path selfSignedCert, selfSignedKey;
  std::filesystem::path otherNameCert, otherNameKey;
  std::string issuedSha256, selfSignedSha256;  // SHA-256 of each leaf's DER, lower-case hex

  // Made in folder; on failure error says why.
  static std::optional<TestCertificates> Make(const std::filesystem::path& folder,
                                              std::string& error);
};

struct GatewayResponse {
  int status = 200;
  std::shared_ptr<const std::string> body = std::make_shared<const std::string>();
  // Content-Length: the body's size unless set; none at all when declareLength is false (the
  // body then ends when the connection closes).
  std::optional<std::uint64_t> declaredLength;
  bool declareLength = true;
  std::string location;  // a Location header, for redirects
  // After this many body bytes: wait until release() (or the gateway stops), then go on.
  std::optional<std::uint64_t> pauseAfter;
  // After this many body bytes: close the connection.
  std::optional<std::uint64_t> closeAfter;
  // Send the body one byte at a time with this pause between bytes.
  std::chrono::milliseconds trickle{0};
};

GatewayResponse Ok(std::string body);

class TestGateway {
 public:
  // Listens on 127.0.0.1 at a free port with this certificate and key.
  TestGateway(const std::filesystem::path& certificate, const std::filesystem::path& key);
  ~TestGateway();
  TestGateway(const TestGateway&) = delete;
  TestGateway& operator=(const TestGateway&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

  // What a GET of path answers; any other path answers 404.
  void serve(const std::string& path, GatewayResponse response);
  // The paths asked for so far, in order.
  std::vector<std::string> requests() const;
  // How many responses wait at their pauseAfter point now.
  int paused() const;
  // Lets paused responses, and any that reach their pause later, go on.
  void release();

 private:
  void acceptLoop();
  void answer(int socket);
  bool waitAtPause();

  std::string error_;
  int port_ = 0;
  int listener_ = -1;
  void* context_ = nullptr;  // SSL_CTX
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, GatewayResponse> responses_;
  std::vector<std::string> requests_;
  std::vector<int> connections_;
  int paused_ = 0;
  bool released_ = false;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace orvelle::testing
