#pragma once

#include <sys/types.h>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace orvelle {

// A writer holds an exclusive lock (flock) on each temporary it makes, from creation until the
// temporary has its final name or is gone, and the kernel drops the lock when the writer dies. So
// a temporary that nobody holds was left by a writer killed mid-write.
class TemporaryLock {
 public:
  TemporaryLock() = default;
  ~TemporaryLock();
  TemporaryLock(const TemporaryLock&) = delete;
  TemporaryLock& operator=(const TemporaryLock&) = delete;

  // Locks the temporary that this writer has just made at path. False when it is no longer there
  // (another writer's clean-up took it before the lock) or another process holds it.
  bool take(const std::string& path);

 private:
  int fd_ = -1;
};

// Removes the regular file at temporary unless a writer holds its lock.
void RemoveStaleTemporary(const std::string& temporary);

// Writes a whole file so that a reader sees either the old content or the new one: a temporary file
// in the same folder, flushed to disk, then one rename over the target. The temporary file is
// removed when any step fails. Returns false on failure and leaves the old file in place.
// Temporaries of this target left by a writer killed mid-write are removed first (both here and in
// CreateFileAtomically).
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view content,
                         mode_t mode = 0644);

// The same, for a file that must not exist yet: the complete file is published under its name only
// if nothing has that name at that moment (a file that appeared meanwhile is left as it is and the
// answer is EEXIST). stillWanted, when given, is asked once the temporary is complete: false
// removes it and the answer is ECANCELED, so a write that its reason outlived leaves nothing.
// Returns the error of the step that failed, or no error.
std::error_code CreateFileAtomically(const std::filesystem::path& path, std::string_view content,
                                     mode_t mode, const std::function<bool()>& stillWanted = {});

}  // namespace orvelle
