#pragma once
// The update manifest ("latest.json" on the gateway) and the order of version strings.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvelle::connection_app {

inline constexpr std::uint64_t kManifestLimit = 4096;
inline constexpr std::uint64_t kArchiveLimit = 268'435'456;  // 256 MiB

struct UpdateManifest {
  std::string version;  // four dot-separated decimal fields of 4, 1–2, 1–2 and 1–4 digits
  std::string sha256;   // the archive's SHA-256 as 64 hex digits, either case
  std::uint64_t bytes;  // the archive's exact size, 1 to kArchiveLimit
};

// The manifest, or nothing when the body is longer than kManifestLimit, is not a JSON object, or
// a field breaks its rule. Other keys are ignored; a field of the wrong JSON type fails its rule,
// and a fractional "bytes" counts by its integer part.
std::optional<UpdateManifest> ParseUpdateManifest(std::string_view body);

// Orders two version strings from the left: where both have a run of decimal digits, the runs
// compare by numeric value, any other characters one by one. Runs of equal value are equal
// whatever their leading zeros ("01" and "1" are the same field), so a manifest can never offer
// the running version again under another spelling. Negative, zero or positive, as a is before,
// the same as or after b.
int CompareVersions(std::string_view a, std::string_view b);

}  // namespace orvelle::connection_app
