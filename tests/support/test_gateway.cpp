/*
 * Makes short-lived certificates with the openssl tool and runs a small HTTPS server on loopback
 * that answers each connection once. One thread accepts connections and starts a further thread
 * per connection, which reads the request head, looks up the response by path and sends it with
 * the delays or early end it asks for. mutex_ guards the responses, the request log, the open
 * sockets and the pause and stop flags; changed_ wakes waiting threads on release or stop.
 * Responses should be registered before a client asks for them, as an unknown path gets 404 at
 * once.
 */
#include "test_gateway.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <sha256.h>

#include "x_server.h"

namespace orvelle::testing {

namespace {

// Sets error only on failure, with the subcommand's name and the tool's error output. The argument
// list must not be empty, because its first entry is used in that message.
bool Openssl(const std::vector<std::string>& arguments, std::string& error) {
  std::vector<std::string> argv = {"openssl"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ProcessResult result = RunProcess(argv, "", {}, 60);
  if (result.status == 0) return true;
  error = "openssl " + arguments.front() + " failed: " + result.err;
  return false;
}

std::optional<std::string> LeafDigest(const std::filesystem::path& certificate) {
  FILE* file = std::fopen(certificate.c_str(), "r");
  if (!file) return std::nullopt;
  X509* x509 = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  if (!x509) return std::nullopt;
  unsigned char* der = nullptr;
  // With der null, i2d_X509 allocates the buffer itself, which is why it is released with
  // OPENSSL_free after hashing.
  const int length = i2d_X509(x509, &der);
  X509_free(x509);
  if (length <= 0) return std::nullopt;
  std::string digest =
      orvelle::Sha256Hex(std::span<const std::uint8_t>(der, static_cast<std::size_t>(length)));
  OPENSSL_free(der);
  return digest;
}

// Writes to a peer that has gone must fail with EPIPE in this thread, not end the test.
void BlockSigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool WriteAll(SSL* ssl, const char* data, std::size_t length) {
  while (length > 0) {
    // SSL_write takes an int length, so the data goes out in pieces of at most 65536 bytes: 150000
    // bytes become 65536, 65536 and 18928.
    const int chunk = static_cast<int>(std::min<std::size_t>(length, 1 << 16));
    const int written = SSL_write(ssl, data, chunk);
    if (written <= 0) return false;
    data += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 404:
      return "Not Found";
    default:
      // Any other status still gets a phrase, so 500 gives "HTTP/1.1 500 Status".
      return "Status";
  }
}

}  // namespace

std::optional<TestCertificates> TestCertificates::Make(const std::filesystem::path& folder,
                                                       std::string& error) {
  TestCertificates made;
  made.caFile = folder / "test-ca.pem";
  made.issuedCert = folder / "issued.pem";
  made.issuedKey = folder / "issued.key";
  made.selfSignedCert = folder / "self-signed.pem";
  made.selfSignedKey = folder / "self-signed.key";
  made.otherNameCert = folder / "other-name.pem";
  made.otherNameKey = folder / "other-name.key";
  const std::string caKey = (folder / "test-ca.key").string();
  const std::string request = (folder / "leaf.csr").string();
  const std::vector<std::string> newKey = {"-newkey", "ec", "-pkeyopt",
                                           "ec_paramgen_curve:prime256v1", "-nodes"};
  const std::string names = "subjectAltName=IP:127.0.0.1,DNS:localhost";
  // head is taken by value and returned extended, so the shared newKey list stays unchanged
  // between certificates.
  auto with = [&](std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // A leaf for these names, issued by the CA.
  auto issue = [&](const std::filesystem::path& cert, const std::filesystem::path& key,
                   const std::string& subjectNames) {
    // The extension file and the request file are reused for every issued leaf, so leaves must be
    // made one after another in the same folder.
    const std::string extensions = (folder / "leaf.ext").string();
    FILE* file = std::fopen(extensions.c_str(), "w");
    if (!file) {
      error = "cannot write " + extensions;
      return false;
    }
    std::fprintf(file, "%s\nbasicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\n",
                 subjectNames.c_str());
    std::fclose(file);
    // Two steps: a new key with a signing request, then the CA's signature on it. The names come
    // from the extension file, as openssl does not copy a request's extensions into the
    // certificate by default.
    return Openssl(with({"req"}, with(newKey, {"-keyout", key.string(), "-out", request, "-subj",
                                               "/CN=Orvelle test gateway"})),
                   error) &&
           Openssl({"x509", "-req", "-in", request, "-CA", made.caFile.string(), "-CAkey", caKey,
                    "-CAcreateserial", "-out", cert.string(), "-days", "2", "-extfile", extensions},
                   error);
  };
  // The chain stops at the first failure, which keeps that error text. The CA has to come first
  // because both issue calls sign with its key.
  if (!Openssl(
          with({"req", "-x509"},
               with(newKey, {"-keyout", caKey, "-out", made.caFile.string(), "-days", "2", "-subj",
                             "/CN=Orvelle Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                             "-addext", "keyUsage=critical,keyCertSign,cRLSign"})),
          error) ||
      !issue(made.issuedCert, made.issuedKey, names) ||
      !issue(made.otherNameCert, made.otherNameKey, "subjectAltName=DNS:other.example") ||
      !Openssl(with({"req", "-x509"}, with(newKey, {"-keyout", made.selfSignedKey.string(), "-out",
                                                    made.selfSignedCert.string(), "-days", "2",
                                                    "-subj", "/CN=127.0.0.1", "-addext", names})),
               error))
    return std::nullopt;
  std::optional<std::string> issued = LeafDigest(made.issuedCert);
  std::optional<std::string> selfSigned = LeafDigest(made.selfSignedCert);
  if (!issued || !selfSigned) {
    error = "cannot read the certificates made";
    return std::nullopt;
  }
  made.issuedSha256 = *issued;
  made.selfSignedSha256 = *selfSigned;
  return made;
}

GatewayResponse Ok(std::string body) {
  GatewayResponse response;
  // The body is shared and constant, so copying a response out of the map does not copy its bytes.
  response.body = std::make_shared<const std::string>(std::move(body));
  return response;
}

TestGateway::TestGateway(const std::filesystem::path& certificate,
                         const std::filesystem::path& key) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  // Stored before the checks so that the destructor also frees it when the constructor returns
  // early.
  context_ = context;
  if (!context || SSL_CTX_use_certificate_chain_file(context, certificate.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    error_ = "cannot load the certificate and key";
    return;
  }
  // The address keeps port 0, which lets the kernel pick a free one; getsockname then reads back
  // the port chosen.
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    error_ = "cannot listen on 127.0.0.1";
    return;
  }
  port_ = ntohs(address.sin_port);
  // Started last, when the listener and port are set. After an earlier failure there is no thread,
  // which is why the destructor checks joinable().
  acceptor_ = std::thread([this] { acceptLoop(); });
}

TestGateway::~TestGateway() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Shutting the sockets down makes blocked reads and writes in the answer threads return. They
    // are not closed here, since each answer thread closes its own.
    for (int socket : connections_) ::shutdown(socket, SHUT_RDWR);
  }
  changed_.notify_all();
  // On Linux this wakes the accept call; the descriptor is closed only after the accept thread has
  // ended.
  if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  // Once the accept thread is joined nothing adds to threads_, so it can be walked without the
  // lock. Holding the lock here would deadlock, because answer() takes it before it ends.
  for (std::thread& thread : threads_) thread.join();
  if (listener_ >= 0) ::close(listener_);
  SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

void TestGateway::serve(const std::string& path, GatewayResponse response) {
  std::lock_guard lock(mutex_);
  responses_[path] = std::move(response);
}

std::vector<std::string> TestGateway::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int TestGateway::paused() const {
  std::lock_guard lock(mutex_);
  return paused_;
}

void TestGateway::release() {
  {
    std::lock_guard lock(mutex_);
    // The flag is never reset, so one call also lets every later pause pass straight through.
    released_ = true;
  }
  changed_.notify_all();
}

void TestGateway::acceptLoop() {
  BlockSigpipe();
  for (;;) {
    const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard lock(mutex_);
    // Checked under the lock after each accept: a connection that arrives after the destructor
    // went through connections_ is closed here and gets no thread.
    if (stopping_) {
      if (socket >= 0) ::close(socket);
      return;
    }
    if (socket < 0) continue;
    // The socket is listed and its thread started under one lock, so answer() cannot try to remove
    // it from the list before it is there.
    connections_.push_back(socket);
    threads_.emplace_back([this, socket] { answer(socket); });
  }
}

bool TestGateway::waitAtPause() {
  std::unique_lock lock(mutex_);
  ++paused_;
  changed_.notify_all();
  // The wait gives up the mutex, so other connections go on meanwhile. A stop ends it too, and the
  // false result then tells answer() to send nothing more.
  changed_.wait(lock, [this] { return released_ || stopping_; });
  --paused_;
  return !stopping_;
}

void TestGateway::answer(int socket) {
  BlockSigpipe();
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_));
  SSL_set_fd(ssl, socket);
  std::string head;
  if (SSL_accept(ssl) == 1) {
    char buffer[4096];
    // Reads until the blank line that ends the head. The size is tested before each read, so a
    // head without that line is given up once it has reached 65536 bytes.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // "GET /path HTTP/1.1"
  const std::size_t start = head.find(' '), end = head.find(' ', start + 1);
  // Without any space start is npos and start + 1 wraps to 0; the check drops such input, and a
  // failed handshake with its empty head, unanswered.
  if (head.find("\r\n\r\n") != std::string::npos && start != std::string::npos &&
      end != std::string::npos) {
    // For "GET /a HTTP/1.1" start is 3 and end is 6, so two characters from index 4 give "/a".
    const std::string path = head.substr(start + 1, end - start - 1);
    GatewayResponse response;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(path);
      auto found = responses_.find(path);
      if (found != responses_.end())
        response = found->second;
      else
        response.status = 404;
    }
    // The local response copy keeps the body alive while it is sent without the lock, even if
    // serve() replaces the entry. A registered response must have a non-null body.
    const std::string& body = *response.body;
    std::string header = "HTTP/1.1 " + std::to_string(response.status) + " " +
                         Reason(response.status) + "\r\nConnection: close\r\n";
    if (response.declareLength)
      header += "Content-Length: " + std::to_string(response.declaredLength.value_or(body.size())) +
                "\r\n";
    if (!response.location.empty()) header += "Location: " + response.location + "\r\n";
    header += "\r\n";
    bool going = WriteAll(ssl, header.data(), header.size());
    std::uint64_t sent = 0;
    // sent carries over between calls. With a 10-byte body, pauseAfter 4 and closeAfter 7, the
    // first call sends bytes 0 to 3 and the second 4 to 6.
    auto sendUpTo = [&](std::uint64_t until) {
      until = std::min<std::uint64_t>(until, body.size());
      while (going && sent < until) {
        const std::uint64_t step = response.trickle.count() > 0 ? 1 : until - sent;
        going = WriteAll(ssl, body.data() + sent, step);
        sent += step;
        if (going && response.trickle.count() > 0 && sent < until) {
          std::unique_lock lock(mutex_);
          // wait_for returns the predicate's value, so a full pause gives false and sending goes
          // on, while a stop gives true and ends it.
          going = !changed_.wait_for(lock, response.trickle, [this] { return stopping_; });
        }
      }
    };
    if (response.pauseAfter) {
      sendUpTo(*response.pauseAfter);
      going = going && waitAtPause();
    }
    sendUpTo(response.closeAfter.value_or(body.size()));
    // Skipping the TLS closing message after closeAfter makes the client see a connection cut off
    // rather than ended in order.
    if (going && !response.closeAfter) SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  std::lock_guard lock(mutex_);
  // Removing and closing under one lock keeps the destructor from shutting down a descriptor
  // number that has already been reused.
  connections_.erase(std::find(connections_.begin(), connections_.end(), socket));
  ::close(socket);
}

}  // namespace orvelle::testing
