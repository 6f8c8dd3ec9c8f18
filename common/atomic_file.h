#pragma once

#include <sys/types.h>
#include <filesystem>
#include <string_view>

namespace orvelle {

// Writes a whole file so that a reader sees either the old content or the new one: a temporary file
// in the same folder, flushed to disk, then one rename over the target. The temporary file is
// removed when any step fails. Returns false on failure and leaves the old file in place.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view content,
                         mode_t mode = 0644);

}  // namespace orvelle
