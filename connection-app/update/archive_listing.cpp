#include "update/archive_listing.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <regex>

#include <utf8.h>

namespace orvelle::connection_app {

namespace {

// Accepted as they stand, without the pattern; exact letter case.
const char* const kFixedNames[] = {"Tessaro", "VelmarDisplaySettings", "VelmarGatewayConnection",
                                   "Install-Update.sh", "VelmarWindowHelper"};

bool IsNewline(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The non-empty pieces of UTF-8 text between newline characters; none when it does not decode.
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0, at = 0;
  while (at < text.size()) {
    const Utf8Character c = DecodeUtf8(text, at);
    if (!c.valid) return {};
    const std::size_t here = at;
    at += c.bytes.size();
    if (IsNewline(c.codePoint)) {
      if (here > start) pieces.emplace_back(text.substr(start, here - start));
      start = at;
    }
  }
  if (at > start) pieces.emplace_back(text.substr(start, at - start));
  return pieces;
}

bool AcceptableName(const std::string& name) {
  static const std::regex kPattern(R"([A-Za-z0-9_.-]+\.(dll|so|deps\.json|runtimeconfig\.json))");
  return std::find(std::begin(kFixedNames), std::end(kFixedNames), name) != std::end(kFixedNames) ||
         std::regex_match(name, kPattern);
}

}  // namespace

std::string LowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::optional<std::vector<std::string>> AcceptedNames(std::string_view listing) {
  std::vector<std::string> names, lowered;
  for (std::string& piece : Lines(listing)) {
    std::string lower = LowerAscii(piece);
    if (!AcceptableName(piece) ||
        std::find(lowered.begin(), lowered.end(), lower) != lowered.end() ||
        names.size() == kMemberLimit)
      return std::nullopt;
    names.push_back(std::move(piece));
    lowered.push_back(std::move(lower));
  }
  return names;
}

std::optional<std::int64_t> AnnouncedSize(std::string_view totals) {
  static const std::regex kTotals("([0-9]+) bytes uncompressed");
  if (!IsValidUtf8(totals)) return std::nullopt;
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_search(totals.begin(), totals.end(), match, kTotals)) return std::nullopt;
  const std::string digits = match[1].str();
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error == std::errc::result_out_of_range) return std::numeric_limits<std::int64_t>::max();
  return value;
}

}  // namespace orvelle::connection_app
