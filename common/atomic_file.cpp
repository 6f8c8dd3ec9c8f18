#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <string>

namespace orvelle {

namespace {

bool WriteAll(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::error_code LastError() { return {errno, std::generic_category()}; }

// A complete, flushed temporary file beside path; its name is left in temp.
std::error_code WriteTemporary(const std::filesystem::path& path, std::string_view content,
                               mode_t mode, std::string& temp) {
  temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return LastError();
  std::error_code error;
  if (::fchmod(fd, mode) != 0 || !WriteAll(fd, content) || ::fsync(fd) != 0) error = LastError();
  if (::close(fd) != 0 && !error) error = LastError();
  if (error) ::unlink(temp.c_str());
  return error;
}

// Moves temp to path unless path exists. Filesystems without the no-replace rename get a hard
// link, which refuses an existing name just as well.
std::error_code PublishWithoutReplacing(const std::string& temp,
                                        const std::filesystem::path& path) {
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return LastError();
  if (::link(temp.c_str(), path.c_str()) != 0) return LastError();
  ::unlink(temp.c_str());
  return {};
}

}  // namespace

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view content, mode_t mode) {
  std::string temp;
  if (WriteTemporary(path, content, mode, temp)) return false;
  if (::rename(temp.c_str(), path.c_str()) == 0) return true;
  ::unlink(temp.c_str());
  return false;
}

std::error_code CreateFileAtomically(const std::filesystem::path& path, std::string_view content,
                                     mode_t mode) {
  std::string temp;
  if (std::error_code error = WriteTemporary(path, content, mode, temp)) return error;
  std::error_code error = PublishWithoutReplacing(temp, path);
  if (error) ::unlink(temp.c_str());
  return error;
}

}  // namespace orvelle
