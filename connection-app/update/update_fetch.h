#pragma once
// The one way update bytes reach the app: a blocking HTTPS GET that takes only a 200 response,
// follows no redirect, never receives more than a limit, and trusts the server through a SHA-256
// pin of its leaf certificate or else through the system's trusted roots. Runs on the calling
// thread, which must not be the main thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace orvelle::connection_app {

struct FetchTimeouts {
  std::chrono::milliseconds idle{std::chrono::seconds(60)};    // longest wait for more data
  std::chrono::milliseconds total{std::chrono::seconds(300)};  // longest whole transfer
};

// The body (possibly empty), or nothing with error set to why: "Update download unavailable"
// (status other than 200, a redirect included, or a declared length over limit, refused before
// any body byte), "Update download exceeds size limit" (the body grew past limit), or the
// transport's own text (certificate refused, timeout, connection lost, …).
//
// The transfer keeps nothing: no cookies, cache or stored credentials are used or stored. A pin
// of exactly 64 characters that equals the leaf certificate's SHA-256 in hex (any letter case)
// trusts the server on the pin alone; otherwise the roots that OpenSSL finds by default decide
// (so SSL_CERT_FILE and SSL_CERT_DIR apply), with the host name checked.
std::optional<std::string> UpdateFetch(const std::string& url, std::uint64_t limit,
                                       const std::optional<std::string>& pin, std::string& error,
                                       const FetchTimeouts& timeouts = {});

}  // namespace orvelle::connection_app
