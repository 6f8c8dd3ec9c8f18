#include "update/archive_listing.h"

#include <algorithm>
#include <charconv>
#include <limits>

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

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c) || c == '_' || c == '.' ||
         c == '-';
}

// The whole name matches [A-Za-z0-9_.-]+\.(dll|so|deps\.json|runtimeconfig\.json). Checked by
// hand: std::regex matches by recursion, one level per character, and a name of 65,000 characters
// ran a background thread's stack out.
bool MatchesNamePattern(std::string_view name) {
  if (!std::all_of(name.begin(), name.end(), IsNameCharacter)) return false;
  for (std::string_view extension : {".dll", ".so", ".deps.json", ".runtimeconfig.json"})
    if (name.size() > extension.size() && name.ends_with(extension)) return true;
  return false;
}

bool AcceptableName(const std::string& name) {
  return std::find(std::begin(kFixedNames), std::end(kFixedNames), name) != std::end(kFixedNames) ||
         MatchesNamePattern(name);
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
  if (!IsValidUtf8(totals)) return std::nullopt;
  // The first "([0-9]+) bytes uncompressed", found without std::regex for the same reason as the
  // names: the digits that end right before the first such text that has any.
  constexpr std::string_view kUnit = " bytes uncompressed";
  for (std::size_t unit = totals.find(kUnit); unit != std::string_view::npos;
       unit = totals.find(kUnit, unit + 1)) {
    std::size_t first = unit;
    while (first > 0 && IsDigit(totals[first - 1])) --first;
    if (first == unit) continue;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(totals.data() + first, totals.data() + unit, value);
    if (error == std::errc::result_out_of_range) return std::numeric_limits<std::int64_t>::max();
    return value;
  }
  return std::nullopt;
}

}  // namespace orvelle::connection_app
