#pragma once
// Where an update check asks: the gateway server made into an HTTPS origin, and this build's
// platform folder on it.

#include <optional>
#include <string>

namespace orvelle::connection_app {

// "/downloads/linux-x64/" on x86-64, "/downloads/linux-arm64/" on 64-bit ARM: a Linux app never
// fetches another platform's archive.
extern const char* const kUpdatePlatformFolder;

// The saved gateway server as "https://host[:port]", or nothing when it is not acceptable for an
// update check. Without "://" the server is taken as "https://" followed by it; the scheme "wss"
// becomes "https"; then the scheme must be exactly "https" (letter case counts), with a host, no
// user or password, a path of "" or "/" only, and no query or fragment, not even empty ones. The
// port is kept as written.
std::optional<std::string> UpdateOrigin(const std::string& server);

}  // namespace orvelle::connection_app
