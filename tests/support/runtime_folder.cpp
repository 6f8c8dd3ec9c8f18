/*
 * Creates a uniquely named folder under the system's temporary directory, exports it as
 * XDG_RUNTIME_DIR and deletes it with its contents on destruction; an empty path_ marks failure
 * and leaves the environment untouched.
 */
#include "runtime_folder.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

namespace orvelle::testing {

PrivateRuntimeFolder::PrivateRuntimeFolder() {
  std::error_code error;
  std::string pattern =
      (std::filesystem::temp_directory_path(error) / "orvelle-runtime.XXXXXX").string();
  if (error || !::mkdtemp(pattern.data())) return;  // mkdtemp makes it 0700
  path_ = pattern;
  ::setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
}

PrivateRuntimeFolder::~PrivateRuntimeFolder() {
  if (path_.empty()) return;
  std::error_code error;
  std::filesystem::remove_all(path_, error);
}

}  // namespace orvelle::testing
