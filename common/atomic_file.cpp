#include "atomic_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <string>

namespace orvelle {

namespace {

// The temporary's name is "." + the target's name + "." + six characters that mkstemp picks.
constexpr std::size_t kUniqueSuffixLength = 6;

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

std::string TemporaryPrefix(const std::filesystem::path& path) {
  return "." + path.filename().string() + ".";
}

bool SameFile(int fd, const std::string& path) {
  struct stat opened, named;
  return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

bool IsTemporaryOf(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + kUniqueSuffixLength || name.compare(0, prefix.size(), prefix))
    return false;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Stale temporaries of path are removed first, so that writers killed mid-write leave nothing for
// long.
void RemoveStaleTemporaries(const std::filesystem::path& path) {
  const std::string prefix = TemporaryPrefix(path);
  const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error))
    if (IsTemporaryOf(it->path().filename().string(), prefix))
      RemoveStaleTemporary(it->path().string());
}

// A new temporary beside path, locked by this writer, or -1. One that another writer's clean-up
// took between its creation and the lock is given up for a new one.
int CreateLockedTemporary(const std::filesystem::path& path, std::string& temp,
                          TemporaryLock& lock) {
  const std::string pattern =
      (path.parent_path() / (TemporaryPrefix(path) + std::string(kUniqueSuffixLength, 'X')))
          .string();
  for (int attempt = 0; attempt < 8; ++attempt) {
    temp = pattern;
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    if (lock.take(temp) && SameFile(fd, temp)) return fd;
    ::close(fd);
  }
  errno = EAGAIN;
  return -1;
}

// A complete, flushed temporary file beside path, locked through lock until the caller is done;
// its name is left in temp. Stale temporaries of path are removed first.
std::error_code WriteTemporary(const std::filesystem::path& path, std::string_view content,
                               mode_t mode, std::string& temp, TemporaryLock& lock) {
  RemoveStaleTemporaries(path);
  int fd = CreateLockedTemporary(path, temp, lock);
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

TemporaryLock::~TemporaryLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool TemporaryLock::take(const std::string& path) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd_ < 0) return false;
  struct stat attributes;
  if (::fstat(fd_, &attributes) == 0 && S_ISREG(attributes.st_mode) &&
      ::flock(fd_, LOCK_EX | LOCK_NB) == 0 && SameFile(fd_, path))
    return true;
  ::close(fd_);
  fd_ = -1;
  return false;
}

void RemoveStaleTemporary(const std::string& temporary) {
  TemporaryLock lock;
  if (lock.take(temporary)) ::unlink(temporary.c_str());
}

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view content, mode_t mode) {
  std::string temp;
  TemporaryLock lock;
  if (WriteTemporary(path, content, mode, temp, lock)) return false;
  if (::rename(temp.c_str(), path.c_str()) == 0) return true;
  ::unlink(temp.c_str());
  return false;
}

std::error_code CreateFileAtomically(const std::filesystem::path& path, std::string_view content,
                                     mode_t mode, const std::function<bool()>& stillWanted) {
  std::string temp;
  TemporaryLock lock;
  if (std::error_code error = WriteTemporary(path, content, mode, temp, lock)) return error;
  std::error_code error;
  if (stillWanted && !stillWanted()) {
    error = std::make_error_code(std::errc::operation_canceled);
  } else {
    error = PublishWithoutReplacing(temp, path);
  }
  if (error) ::unlink(temp.c_str());
  return error;
}

}  // namespace orvelle
