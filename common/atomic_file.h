#pragma once

#include <sys/types.h>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace orvelle {

// Writes a whole file so that a reader sees either the old content or the new one: a temporary file
// in the same folder, flushed to disk, then one rename over the target. The temporary file is
// removed when any step fails. Returns false on failure and leaves the old file in place.
// Temporaries of this target left by a writer killed mid-write are removed first (both here and in
// CreateFileAtomically).
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view content,
                         mode_t mode = 0644);

// The same, for a file that must not exist yet: the complete file is published under its name only
// if nothing has that name at that moment (a file that appeared meanwhile is left as it is and the
// answer is EEXIST). Returns the error of the step that failed, or no error.
std::error_code CreateFileAtomically(const std::filesystem::path& path, std::string_view content,
                                     mode_t mode);

}  // namespace orvelle
