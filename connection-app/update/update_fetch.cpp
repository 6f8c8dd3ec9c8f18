#include "update_fetch.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>
#include <mutex>
#include <string_view>

#include <sha256.h>

#include "uri_parts.h"

namespace orvelle::connection_app {

namespace {

using SteadyClock = std::chrono::steady_clock;

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// What one fetch collects and decides while libcurl runs it: the body under the limit, the
// response check, the trust decision and the idle timer.
class RemoteUpdateDownload {
 public:
  RemoteUpdateDownload(std::string host, std::uint64_t limit, std::optional<std::string> pin,
                       std::chrono::milliseconds idle)
      : host_(std::move(host)), limit_(limit), idle_(idle) {
    if (pin && pin->size() == 64) pin_ = Lower(*pin);
  }

  std::string data;
  std::string error;  // the first failure recorded here; the transport's comes later

  // One header line. At the end of a final (not 1xx) header block the status and the declared
  // length are known and no body byte has been taken yet.
  bool didReceiveHeaderLine(CURL* curl, std::string_view line) {
    lastData_ = SteadyClock::now();
    if (line != "\r\n" && line != "\n") return true;
    long status = 0;
    curl_off_t declared = -1;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
    if (status >= 100 && status < 200) return true;
    // Signed: no declared length (-1) passes.
    if (status != 200 || declared > static_cast<curl_off_t>(limit_)) {
      record("Update download unavailable");
      return false;
    }
    if (declared > 0) data.reserve(static_cast<std::size_t>(declared));
    return true;
  }

  bool didReceiveData(const char* bytes, std::size_t length) {
    lastData_ = SteadyClock::now();
    if (data.size() + length > limit_) {
      record("Update download exceeds size limit");
      return false;
    }
    data.append(bytes, length);
    return true;
  }

  // Called about once a second whatever happens, and on progress.
  bool stillAlive(curl_off_t received, curl_off_t sent) {
    const SteadyClock::time_point now = SteadyClock::now();
    if (received != received_ || sent != sent_) {
      received_ = received;
      sent_ = sent;
      lastData_ = now;
    }
    if (now - lastData_ <= idle_) return true;
    record(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
    return false;
  }

  // Replaces OpenSSL's chain verification: the pin alone, or the default validation with the
  // host name checked.
  int verifyServer(X509_STORE_CTX* store) {
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    if (pin_ && leaf) {
      unsigned char* der = nullptr;
      const int length = i2d_X509(leaf, &der);
      if (length > 0) {
        const std::string digest = orvelle::Sha256Hex(
            std::span<const std::uint8_t>(der, static_cast<std::size_t>(length)));
        OPENSSL_free(der);
        if (digest == *pin_) {
          X509_STORE_CTX_set_error(store, X509_V_OK);
          return 1;
        }
      }
    }
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(store);
    unsigned char address[16];
    const bool literal = ::inet_pton(AF_INET, host_.c_str(), address) == 1 ||
                         ::inet_pton(AF_INET6, host_.c_str(), address) == 1;
    if (literal) {
      X509_VERIFY_PARAM_set1_ip_asc(param, host_.c_str());
    } else {
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      X509_VERIFY_PARAM_set1_host(param, host_.c_str(), host_.size());
    }
    return X509_verify_cert(store);
  }

 private:
  void record(const char* failure) {
    if (error.empty()) error = failure;
  }

  std::string host_;
  std::uint64_t limit_;
  std::optional<std::string> pin_;  // lower case; only a 64-character pin counts
  std::chrono::milliseconds idle_;
  SteadyClock::time_point lastData_ = SteadyClock::now();
  curl_off_t received_ = 0, sent_ = 0;
};

std::size_t HeaderCallback(char* line, std::size_t size, std::size_t count, void* user) {
  auto* easy = static_cast<std::pair<RemoteUpdateDownload*, CURL*>*>(user);
  const std::size_t length = size * count;
  return easy->first->didReceiveHeaderLine(easy->second, std::string_view(line, length)) ? length
                                                                                         : 0;
}

std::size_t WriteCallback(char* bytes, std::size_t size, std::size_t count, void* user) {
  const std::size_t length = size * count;
  return static_cast<RemoteUpdateDownload*>(user)->didReceiveData(bytes, length) ? length : 0;
}

int ProgressCallback(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  return static_cast<RemoteUpdateDownload*>(user)->stillAlive(received, sent) ? 0 : 1;
}

int VerifyCallback(X509_STORE_CTX* store, void* user) {
  return static_cast<RemoteUpdateDownload*>(user)->verifyServer(store);
}

CURLcode SslContextCallback(CURL*, void* context, void* user) {
  auto* ssl = static_cast<SSL_CTX*>(context);
  // OpenSSL's own default places, which SSL_CERT_FILE and SSL_CERT_DIR override.
  if (SSL_CTX_set_default_verify_paths(ssl) != 1) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set_cert_verify_callback(ssl, VerifyCallback, user);
  return CURLE_OK;
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

}  // namespace

std::optional<std::string> UpdateFetch(const std::string& url, std::uint64_t limit,
                                       const std::optional<std::string>& pin, std::string& error,
                                       const FetchTimeouts& timeouts) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  error.clear();

  std::optional<UriParts> parts = ParseUri(url);
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!parts || !curl) {
    error = curl_easy_strerror(CURLE_URL_MALFORMAT);
    return std::nullopt;
  }
  RemoteUpdateDownload download(parts->host, limit, pin, timeouts.idle);
  std::pair<RemoteUpdateDownload*, CURL*> headerTarget{&download, curl.get()};
  char transportError[CURL_ERROR_SIZE] = {};
  CURL* handle = curl.get();

  // Every option must take: without the certificate hook the server would go unchecked.
  const CURLcode options[] = {
      curl_easy_setopt(handle, CURLOPT_URL, url.c_str()),
      curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https"),
      curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L),
      curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L),
      curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L),
      curl_easy_setopt(handle, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED)),
      curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, transportError),
      curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.idle.count())),
      curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.total.count())),
      curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, HeaderCallback),
      curl_easy_setopt(handle, CURLOPT_HEADERDATA, &headerTarget),
      curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, WriteCallback),
      curl_easy_setopt(handle, CURLOPT_WRITEDATA, &download),
      curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L),
      curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, ProgressCallback),
      curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &download),
      // The built-in bundle is left out so that OpenSSL's defaults decide (see the hook).
      curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr),
      curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr),
      curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L),
      // The hook checks the host name itself, and skips it when the pin matches.
      curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L),
      curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, SslContextCallback),
      curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, &download),
  };
  for (CURLcode result : options) {
    if (result != CURLE_OK) {
      error = curl_easy_strerror(result);
      return std::nullopt;
    }
  }

  const CURLcode result = curl_easy_perform(handle);
  // A failure recorded by the download wins over the abort that it caused.
  if (download.error.empty() && result != CURLE_OK)
    error = transportError[0] ? transportError : curl_easy_strerror(result);
  else
    error = download.error;
  if (!error.empty()) return std::nullopt;
  return std::move(download.data);
}

}  // namespace orvelle::connection_app
