/*
 * Parses a URL with uriparser and copies its components into strings of their own, so the result
 * outlives both the input text and the parser's structure.
 */
#include "uri_parts.h"

#include <uriparser/Uri.h>

namespace orvelle::connection_app {

namespace {

std::optional<std::string> Component(const UriTextRangeA& range) {
  if (range.first == nullptr) return std::nullopt;
  return std::string(range.first, range.afterLast);
}

}  // namespace

std::optional<UriParts> ParseUri(const std::string& text) {
  UriUriA uri;
  const char* errorPosition = nullptr;
  if (uriParseSingleUriA(&uri, text.c_str(), &errorPosition) != URI_SUCCESS) return std::nullopt;
  UriParts parts;
  parts.scheme = Component(uri.scheme);
  parts.userInfo = Component(uri.userInfo);
  parts.host = Component(uri.hostText).value_or("");
  parts.port = Component(uri.portText);
  // uriparser keeps the path as segments: none for an empty path, one empty segment for "/".
  parts.pathEmptyOrSlash =
      uri.pathHead == nullptr ||
      (uri.pathHead->next == nullptr && uri.pathHead->text.first == uri.pathHead->text.afterLast);
  parts.query = Component(uri.query);
  parts.fragment = Component(uri.fragment);
  // Frees the path segments, so it must follow the path test above.
  uriFreeUriMembersA(&uri);
  return parts;
}

}  // namespace orvelle::connection_app
