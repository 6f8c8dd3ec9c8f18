/*
 * Takes a downloaded archive from raw bytes to an unpacked payload plus two lists in the staging
 * folder. The checks build on each other, so their order matters: size and digest come before
 * anything is written, the names and the announced size before unzip unpacks, and the files on
 * disk are measured last. The first check to fail sets the message and ends the run.
 */
#include "update/update_archive.h"

#include <sys/stat.h>

#include <algorithm>

#include <atomic_file.h>
#include <bounded_file.h>
#include <sha256.h>

#include "update/archive_listing.h"

namespace orvelle::connection_app {

namespace {

// Compared in exact letter case. VelmarWindowHelper is accepted in a listing too, but may be
// absent.
const char* const kRequiredNames[] = {"Tessaro", "Tessaro.dll", "VelmarDisplaySettings",
                                      "VelmarGatewayConnection", "Install-Update.sh"};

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
  if (archive.size() != manifest.bytes || UpdateHash(archive) != LowerAscii(manifest.sha256))
    return fail("Update checksum or size does not match.");

  const std::string zip = (staging / "release.zip").string();
  // A failed write shows as a failed listing.
  orvelle::WriteFileAtomically(zip, archive);
  std::optional<std::string> listing = UpdateTool(services, {"-Z1", zip});
  if (!listing || listing->size() > kListingLimit) return fail("Invalid update archive.");

  // An accepted name holds no slash, so each member lands directly in the payload folder. An empty
  // listing gives an empty list, not a failure here; the required names below then refuse it.
  std::optional<std::vector<std::string>> names = AcceptedNames(*listing);
  if (!names) return fail("Unexpected file in update archive.");
  for (const char* required : kRequiredNames)
    if (std::find(names->begin(), names->end(), required) == names->end())
      return fail("Incomplete Mac update.");

  std::optional<std::string> totals = UpdateTool(services, {"-Z", "-t", zip});
  std::optional<std::int64_t> announced = totals ? AnnouncedSize(*totals) : std::nullopt;
  // Exactly 536,870,912 bytes still pass. A missing totals line is refused, and so is a number too
  // large to hold, which arrives as the largest value.
  if (!announced || *announced > static_cast<std::int64_t>(kUnpackedLimit))
    return fail("Unpacked update exceeds size limit.");

  const std::filesystem::path payload = staging / "payload";
  std::error_code ignored;
  std::filesystem::create_directory(payload, ignored);  // a failure shows in the unpack
  if (!UpdateTool(services, {"-q", zip, "-d", payload.string()}))
    return fail("Could not unpack update.");

  // Counts the real sizes, since the announced one is just the archive's own claim.
  std::uint64_t total = 0;
  std::string digests, files;
  for (const std::string& name : *names) {
    const std::filesystem::path member = payload / name;
    struct stat info {};
    // Not following links: a member stored as a link is not a regular file.
    const bool regular = ::lstat(member.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    // Added before the comparison, so the member that crosses the limit is never read: with two
    // files of 300 MiB, the second brings the total to 600 MiB and is refused.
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
