#include "update_server.h"

#include "uri_parts.h"

namespace orvelle::connection_app {

#if defined(__x86_64__)
const char* const kUpdatePlatformFolder = "/downloads/linux-x64/";
#elif defined(__aarch64__)
const char* const kUpdatePlatformFolder = "/downloads/linux-arm64/";
#else
#error "no update platform folder for this architecture"
#endif

std::optional<std::string> UpdateOrigin(const std::string& server) {
  const std::string url = server.find("://") == std::string::npos ? "https://" + server : server;
  std::optional<UriParts> uri = ParseUri(url);
  if (!uri || !uri->scheme) return std::nullopt;
  const std::string scheme = *uri->scheme == "wss" ? "https" : *uri->scheme;
  if (scheme != "https" || uri->host.empty() || uri->userInfo || !uri->pathEmptyOrSlash ||
      uri->query || uri->fragment)
    return std::nullopt;
  // With no user, path, query or fragment, what follows "://" is the host and port, then at most
  // the one "/".
  std::string authority = url.substr(uri->scheme->size() + 3);
  if (!authority.empty() && authority.back() == '/') authority.pop_back();
  return "https://" + authority;
}

}  // namespace orvelle::connection_app
