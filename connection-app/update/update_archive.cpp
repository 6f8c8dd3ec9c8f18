#include "update/update_archive.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <regex>

#include <atomic_file.h>
#include <bounded_file.h>
#include <sha256.h>
#include <utf8.h>

namespace orvelle::connection_app {

namespace {

// Accepted as they stand, without the pattern; exact letter case.
const char* const kFixedNames[] = {"Tessaro", "VelmarDisplaySettings", "VelmarGatewayConnection",
                                   "Install-Update.sh", "VelmarWindowHelper"};
const char* const kRequiredNames[] = {"Tessaro", "Tessaro.dll", "VelmarDisplaySettings",
                                      "VelmarGatewayConnection", "Install-Update.sh"};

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

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool AcceptableName(const std::string& name) {
  static const std::regex kPattern(R"([A-Za-z0-9_.-]+\.(dll|so|deps\.json|runtimeconfig\.json))");
  return std::find(std::begin(kFixedNames), std::end(kFixedNames), name) != std::end(kFixedNames) ||
         std::regex_match(name, kPattern);
}

// The member names in listing order, or nothing when one breaks the name, duplicate or count
// rules.
std::optional<std::vector<std::string>> AcceptedNames(std::string_view listing) {
  std::vector<std::string> names, lowered;
  for (std::string& piece : Lines(listing)) {
    std::string lower = Lower(piece);
    if (!AcceptableName(piece) ||
        std::find(lowered.begin(), lowered.end(), lower) != lowered.end() ||
        names.size() == kMemberLimit)
      return std::nullopt;
    names.push_back(std::move(piece));
    lowered.push_back(std::move(lower));
  }
  return names;
}

// The size that the totals line of "unzip -Z -t" announces; a number too large to hold counts
// as the largest value.
std::optional<std::int64_t> AnnouncedSize(const std::optional<std::string>& totals) {
  static const std::regex kTotals("([0-9]+) bytes uncompressed");
  if (!totals || !IsValidUtf8(*totals)) return std::nullopt;
  std::smatch match;
  if (!std::regex_search(*totals, match, kTotals)) return std::nullopt;
  const std::string digits = match[1].str();
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error == std::errc::result_out_of_range) return std::numeric_limits<std::int64_t>::max();
  return value;
}

}  // namespace

std::string UpdateHash(std::string_view bytes) {
  return orvelle::Sha256Hex(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::string> UpdateTool(SystemServices& services,
                                      const std::vector<std::string>& arguments) {
  return services.runProgram("/usr/bin/unzip", arguments,
                             {"UNZIP", "UNZIPOPT", "ZIPINFO", "ZIPINFOOPT"});
}

bool UpdatePrepare(std::string_view archive, const UpdateManifest& manifest,
                   const std::filesystem::path& staging, SystemServices& services,
                   std::string& message) {
  auto fail = [&](const char* text) {
    message = text;
    return false;
  };
  // The digest is computed only once the size matched.
  if (archive.size() != manifest.bytes || UpdateHash(archive) != Lower(manifest.sha256))
    return fail("Update checksum or size does not match.");

  const std::string zip = (staging / "release.zip").string();
  // A failed write shows as a failed listing.
  orvelle::WriteFileAtomically(zip, archive);
  std::optional<std::string> listing = UpdateTool(services, {"-Z1", zip});
  if (!listing || listing->size() > kListingLimit) return fail("Invalid update archive.");

  std::optional<std::vector<std::string>> names = AcceptedNames(*listing);
  if (!names) return fail("Unexpected file in update archive.");
  for (const char* required : kRequiredNames)
    if (std::find(names->begin(), names->end(), required) == names->end())
      return fail("Incomplete Mac update.");

  std::optional<std::int64_t> announced = AnnouncedSize(UpdateTool(services, {"-Z", "-t", zip}));
  if (!announced || *announced > static_cast<std::int64_t>(kUnpackedLimit))
    return fail("Unpacked update exceeds size limit.");

  const std::filesystem::path payload = staging / "payload";
  std::error_code ignored;
  std::filesystem::create_directory(payload, ignored);  // a failure shows in the unpack
  if (!UpdateTool(services, {"-q", zip, "-d", payload.string()}))
    return fail("Could not unpack update.");

  std::uint64_t total = 0;
  std::string digests, files;
  for (const std::string& name : *names) {
    const std::filesystem::path member = payload / name;
    struct stat info {};
    // Not following links: a member stored as a link is not a regular file.
    const bool regular = ::lstat(member.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    if (regular) total += static_cast<std::uint64_t>(info.st_size);
    if (!regular || total > kUnpackedLimit) return fail("Invalid unpacked update.");
    std::optional<std::string> content = orvelle::ReadBoundedFile(member, kUnpackedLimit);
    if (!content) return fail("Invalid unpacked update.");
    digests += UpdateHash(*content) + "  " + name + "\n";
    files += (files.empty() ? "" : "\n") + name;
  }
  // Without both lists the installer would refuse the payload after the app has quit.
  if (!orvelle::WriteFileAtomically(staging / "hashes.txt", digests) ||
      !orvelle::WriteFileAtomically(staging / "files.txt", files))
    return fail("Could not unpack update.");
  return true;
}

}  // namespace orvelle::connection_app
