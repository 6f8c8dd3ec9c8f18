#include "update_manifest.h"

#include <json_io.h>

#include <cmath>
#include <regex>

namespace orvelle::connection_app {

namespace {

std::string StringField(const nlohmann::json& manifest, const char* key) {
  auto it = manifest.find(key);
  return it != manifest.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The integer part of a number; 0 for anything else (including true and false).
std::uint64_t BytesField(const nlohmann::json& manifest) {
  auto it = manifest.find("bytes");
  if (it == manifest.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer()) return 0;  // negative
  if (it->is_number_float()) {
    const double value = std::trunc(it->get<double>());
    // Beyond the limit counts as beyond the limit, without converting a huge value.
    if (!(value >= 0)) return 0;
    return value > static_cast<double>(kArchiveLimit) ? kArchiveLimit + 1
                                                      : static_cast<std::uint64_t>(value);
  }
  return 0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<UpdateManifest> ParseUpdateManifest(std::string_view body) {
  static const std::regex kVersion(R"([0-9]{4}\.[0-9]{1,2}\.[0-9]{1,2}\.[0-9]{1,4})");
  static const std::regex kSha256("[A-Fa-f0-9]{64}");
  if (body.size() > kManifestLimit) return std::nullopt;
  std::optional<nlohmann::json> manifest = orvelle::ParseJsonObject(body);
  if (!manifest) return std::nullopt;
  UpdateManifest result{StringField(*manifest, "version"), StringField(*manifest, "sha256"),
                        BytesField(*manifest)};
  // regex_match matches the whole string: no trailing line break slips through.
  if (!std::regex_match(result.version, kVersion) || !std::regex_match(result.sha256, kSha256) ||
      result.bytes < 1 || result.bytes > kArchiveLimit)
    return std::nullopt;
  return result;
}

int CompareVersions(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      std::size_t endA = i, endB = j;
      while (endA < a.size() && IsDigit(a[endA])) ++endA;
      while (endB < b.size() && IsDigit(b[endB])) ++endB;
      // Compared as text without leading zeros: no run is too long to compare.
      while (i + 1 < endA && a[i] == '0') ++i;
      while (j + 1 < endB && b[j] == '0') ++j;
      std::string_view runA = a.substr(i, endA - i), runB = b.substr(j, endB - j);
      if (runA.size() != runB.size()) return runA.size() < runB.size() ? -1 : 1;
      if (int order = runA.compare(runB); order != 0) return order < 0 ? -1 : 1;
      i = endA;
      j = endB;
    } else {
      if (a[i] != b[j])
        return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
      ++i;
      ++j;
    }
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace orvelle::connection_app
