#pragma once
// The release archive's checks, from its bytes to a validated, unpacked payload and the two lists
// the installer script verifies against. Runs on a background thread; never touches the UI.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "system_services.h"
#include "update/archive_listing.h"
#include "update/update_manifest.h"

namespace orvelle::connection_app {

inline constexpr std::size_t kListingLimit = 65'536;
inline constexpr std::uint64_t kUnpackedLimit = 536'870'912;  // 512 MiB

// SHA-256 of the bytes as 64 lower-case hex digits.
std::string UpdateHash(std::string_view bytes);

// Runs /usr/bin/unzip with exactly these arguments (without UNZIP, UNZIPOPT, ZIPINFO and
// ZIPINFOOPT in its environment, which change what it lists and unpacks, and in a session of its
// own, so that an encrypted member cannot make it ask for a password on a terminal). What it
// printed when it exited with status 0, else nothing.
std::optional<std::string> UpdateTool(SystemServices& services,
                                      const std::vector<std::string>& arguments);

// Checks the archive against the manifest, writes it to "release.zip" in staging, checks its
// member list and announced size, unpacks it flat into "payload" and checks what arrived, then
// writes "hashes.txt" (digest, two spaces, name, line feed per member) and "files.txt" (the names
// joined by line feeds). True on success; otherwise false with message set to the text to show.
// Whatever was written into staging stays there either way.
bool UpdatePrepare(std::string_view archive, const UpdateManifest& manifest,
                   const std::filesystem::path& staging, SystemServices& services,
                   std::string& message);

}  // namespace orvelle::connection_app
