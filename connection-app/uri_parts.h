#pragma once
// RFC 3986 URL components as uriparser finds them, telling an absent component from an empty one
// (a URL ending in "?" has an empty query; one without "?" has none).

#include <optional>
#include <string>

namespace orvelle::connection_app {

struct UriParts {
  std::optional<std::string> scheme;
  std::optional<std::string> userInfo;  // user and password, as written before the "@"
  std::string host;                     // without the brackets of an IPv6 literal
  std::optional<std::string> port;      // as written after the ":", possibly empty
  bool pathEmptyOrSlash = true;         // the path is "" or exactly "/"
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// The components, or nothing when the text is not a URL.
std::optional<UriParts> ParseUri(const std::string& text);

}  // namespace orvelle::connection_app
