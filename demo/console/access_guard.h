#pragma once
// Who may use the console: only a page that was given the address with its token, served from
// 127.0.0.1 on our own port. The Host check stops DNS rebinding, the Origin check stops other
// pages in the same browser, the token stops other users of the machine.

#include <optional>
#include <string>
#include <string_view>

namespace orvelle::demo {

// 32 hexadecimal digits from the system's random source; nothing when it cannot give them.
std::optional<std::string> NewAccessToken();

// The Host header must name exactly the address the console listens on.
bool HostAllowed(std::string_view host, int port);

// A request without Origin comes from the address bar or the page itself (same-origin GET);
// one with Origin must come from the console's own origin.
bool OriginAllowed(const std::optional<std::string>& origin, int port);

// Compares in time independent of where the first difference lies.
bool TokenMatches(std::string_view given, std::string_view token);

}  // namespace orvelle::demo
