// The pinned fetch against a real HTTPS server on loopback: which certificates are trusted, and
// how status, declared length, body size and timeouts end a transfer.

#include <stdlib.h>
#include <unistd.h>
#include <filesystem>

#include <gtest/gtest.h>
#include <test_gateway.h>

#include "update/update_fetch.h"

namespace {

using namespace std::chrono_literals;
using orvelle::connection_app::FetchTimeouts;
using orvelle::connection_app::UpdateFetch;
using orvelle::testing::GatewayResponse;
using orvelle::testing::Ok;
using orvelle::testing::TestCertificates;
using orvelle::testing::TestGateway;

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool IsTimeout(const std::string& error) {
  return error.find("imeout") != std::string::npos || error.find("timed out") != std::string::npos;
}

class UpdateFetchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (std::filesystem::temp_directory_path() / "update-fetch-XXXXXX").string();
    folder_ = new std::filesystem::path(::mkdtemp(pattern.data()));
    std::string error;
    std::optional<TestCertificates> made = TestCertificates::Make(*folder_, error);
    certificatesError_ = new std::string(error);
    if (made) certificates_ = new TestCertificates(*made);
    // The system's own roots are kept out of the way: trust is only what a test sets.
    std::filesystem::create_directory(*folder_ / "no-roots");
    ::setenv("SSL_CERT_DIR", (*folder_ / "no-roots").c_str(), 1);
  }
  static void TearDownTestSuite() {
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("SSL_CERT_DIR");
    std::error_code ignored;
    std::filesystem::remove_all(*folder_, ignored);
    delete folder_;
    delete certificates_;
    delete certificatesError_;
  }
  void SetUp() override {
    ASSERT_TRUE(certificates_) << *certificatesError_;
    TrustTestCa(true);
  }
  void TrustTestCa(bool trusted) {
    const std::filesystem::path file =
        trusted ? certificates_->caFile : *folder_ / "no-roots" / "none.pem";
    ::setenv("SSL_CERT_FILE", file.c_str(), 1);
  }
  const TestCertificates& certificates() const { return *certificates_; }

  static std::filesystem::path* folder_;
  static TestCertificates* certificates_;
  static std::string* certificatesError_;
};

std::filesystem::path* UpdateFetchTest::folder_ = nullptr;
TestCertificates* UpdateFetchTest::certificates_ = nullptr;
std::string* UpdateFetchTest::certificatesError_ = nullptr;

TEST_F(UpdateFetchTest, TrustsAMatchingPinOrTheTrustedRoots) {
  enum class Leaf { kSelfSigned, kIssued, kOtherName };
  struct Row {
    const char* label;
    Leaf leaf;
    std::function<std::optional<std::string>(const TestCertificates&)> pin;
    bool caTrusted;
    std::string host;
    bool accepted;
  };
  auto none = [](const TestCertificates&) -> std::optional<std::string> { return std::nullopt; };
  auto selfSignedPin = [](const TestCertificates& c) -> std::optional<std::string> {
    return c.selfSignedSha256;
  };
  auto issuedPin = [](const TestCertificates& c) -> std::optional<std::string> {
    return c.issuedSha256;
  };
  const Row rows[] = {
      {"self-signed, pinned", Leaf::kSelfSigned, selfSignedPin, true, "127.0.0.1", true},
      {"self-signed, pin in upper case", Leaf::kSelfSigned,
       [](const TestCertificates& c) -> std::optional<std::string> {
         return Upper(c.selfSignedSha256);
       },
       true, "127.0.0.1", true},
      {"self-signed, pinned, under another name", Leaf::kSelfSigned, selfSignedPin, true,
       "localhost", true},
      {"self-signed, wrong pin", Leaf::kSelfSigned, issuedPin, true, "127.0.0.1", false},
      {"self-signed, no pin", Leaf::kSelfSigned, none, true, "127.0.0.1", false},
      {"self-signed, pin of 63 characters", Leaf::kSelfSigned,
       [](const TestCertificates& c) -> std::optional<std::string> {
         return c.selfSignedSha256.substr(0, 63);
       },
       true, "127.0.0.1", false},
      {"self-signed, pin of 65 characters", Leaf::kSelfSigned,
       [](const TestCertificates& c) -> std::optional<std::string> {
         return c.selfSignedSha256 + "0";
       },
       true, "127.0.0.1", false},
      {"trusted CA, no pin", Leaf::kIssued, none, true, "127.0.0.1", true},
      {"trusted CA, by host name", Leaf::kIssued, none, true, "localhost", true},
      {"trusted CA, wrong pin", Leaf::kIssued, selfSignedPin, true, "127.0.0.1", true},
      {"CA not trusted, no pin", Leaf::kIssued, none, false, "127.0.0.1", false},
      {"CA not trusted, pinned", Leaf::kIssued, issuedPin, false, "127.0.0.1", true},
      {"trusted CA, certificate for another name", Leaf::kOtherName, none, true, "127.0.0.1",
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const TestCertificates& c = certificates();
    const auto& [cert, key] =
        row.leaf == Leaf::kSelfSigned ? std::pair(c.selfSignedCert, c.selfSignedKey)
        : row.leaf == Leaf::kIssued   ? std::pair(c.issuedCert, c.issuedKey)
                                      : std::pair(c.otherNameCert, c.otherNameKey);
    TestGateway gateway(cert, key);
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    gateway.serve("/latest.json", Ok("{}"));
    TrustTestCa(row.caTrusted);
    std::string error;
    std::optional<std::string> body =
        UpdateFetch("https://" + row.host + ":" + std::to_string(gateway.port()) + "/latest.json",
                    4096, row.pin(c), error);
    EXPECT_EQ(body.has_value(), row.accepted) << error;
    if (row.accepted) {
      EXPECT_EQ(body, "{}");
      EXPECT_EQ(error, "");
    } else {
      EXPECT_NE(error, "");
    }
  }
}

TEST_F(UpdateFetchTest, TakesOnlyA200WithinTheLimit) {
  constexpr std::uint64_t kLimit = 1000;
  auto body = [](std::size_t size) { return std::string(size, 'x'); };
  auto response = [&](std::size_t size, auto change) {
    GatewayResponse r = Ok(body(size));
    change(r);
    return r;
  };
  auto same = [](GatewayResponse&) {};
  auto noLength = [](GatewayResponse& r) { r.declareLength = false; };
  struct Row {
    const char* label;
    GatewayResponse response;
    std::optional<std::size_t> received;  // the body size taken, or nothing for a failure
    std::string error;                    // the failure, where it is one of the fetch's own
  };
  const Row rows[] = {
      {"exactly the limit", response(kLimit, same), kLimit, ""},
      {"empty body", response(0, same), 0, ""},
      {"no declared length, within the limit", response(kLimit, noLength), kLimit, ""},
      {"no declared length, one byte over", response(kLimit + 1, noLength), std::nullopt,
       "Update download exceeds size limit"},
      // A declared length over the limit is refused before the body, which never comes here.
      {"declared one byte over", response(kLimit + 1, [](GatewayResponse& r) { r.pauseAfter = 0; }),
       std::nullopt, "Update download unavailable"},
      {"declared within the limit, more sent",
       response(kLimit + 500, [](GatewayResponse& r) { r.declaredLength = 10; }), 10, ""},
      {"status 404", response(10, [](GatewayResponse& r) { r.status = 404; }), std::nullopt,
       "Update download unavailable"},
      {"status 204", response(0, [](GatewayResponse& r) { r.status = 204; }), std::nullopt,
       "Update download unavailable"},
      {"closed before the declared length",
       response(kLimit, [](GatewayResponse& r) { r.closeAfter = 100; }), std::nullopt, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    TestGateway gateway(certificates().issuedCert, certificates().issuedKey);
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    gateway.serve("/release.zip", row.response);
    std::string error;
    // Long enough that a wait for a body that never comes would show as a timeout instead.
    std::optional<std::string> received =
        UpdateFetch(gateway.origin() + "/release.zip", kLimit, std::nullopt, error, {30s, 60s});
    EXPECT_EQ(received.has_value(), row.received.has_value()) << error;
    if (row.received && received) {
      EXPECT_EQ(*received, body(*row.received));
    }
    if (!row.error.empty()) {
      EXPECT_EQ(error, row.error);
    }
    if (!row.received) {
      EXPECT_NE(error, "");
    }
  }
}

TEST_F(UpdateFetchTest, FollowsNoRedirect) {
  for (int status : {301, 302, 307, 308}) {
    SCOPED_TRACE(status);
    TestGateway gateway(certificates().selfSignedCert, certificates().selfSignedKey);
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    GatewayResponse redirect;
    redirect.status = status;
    redirect.location = gateway.origin() + "/elsewhere.json";
    gateway.serve("/latest.json", redirect);
    gateway.serve("/elsewhere.json", Ok("{}"));
    std::string error;
    EXPECT_FALSE(UpdateFetch(gateway.origin() + "/latest.json", 4096,
                             certificates().selfSignedSha256, error));
    EXPECT_EQ(error, "Update download unavailable");
    EXPECT_EQ(gateway.requests(), (std::vector<std::string>{"/latest.json"}));
  }
}

TEST_F(UpdateFetchTest, AStalledOrEndlessTransferEnds) {
  struct Row {
    const char* label;
    GatewayResponse response;
    FetchTimeouts timeouts;
  };
  GatewayResponse stalled = Ok(std::string(100, 'x'));
  stalled.pauseAfter = 10;  // never released
  GatewayResponse trickling = Ok(std::string(1000, 'x'));
  trickling.trickle = 20ms;  // never idle, but 20 s in all
  const Row rows[] = {
      {"no more data", stalled, {1s, 60s}},
      {"longer than the whole", trickling, {10s, 2s}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    TestGateway gateway(certificates().issuedCert, certificates().issuedKey);
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    gateway.serve("/release.zip", row.response);
    std::string error;
    EXPECT_FALSE(
        UpdateFetch(gateway.origin() + "/release.zip", 4096, std::nullopt, error, row.timeouts));
    EXPECT_TRUE(IsTimeout(error)) << error;
  }
}

TEST_F(UpdateFetchTest, NoServerFailsWithTheTransportError) {
  int port = 0;
  {
    TestGateway gone(certificates().issuedCert, certificates().issuedKey);
    port = gone.port();
  }
  std::string error;
  EXPECT_FALSE(UpdateFetch("https://127.0.0.1:" + std::to_string(port) + "/latest.json", 4096,
                           std::nullopt, error));
  EXPECT_NE(error, "");
  EXPECT_FALSE(UpdateFetch("http://127.0.0.1:" + std::to_string(port) + "/latest.json", 4096,
                           std::nullopt, error));
  EXPECT_NE(error, "");
}

}  // namespace
