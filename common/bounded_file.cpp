#include "bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace orvelle {

namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::optional<std::string> ReadBoundedFile(const std::filesystem::path& path, std::size_t limit,
                                           FileIdentity* identity) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (file.get() < 0) return std::nullopt;
  struct stat attributes;
  if (::fstat(file.get(), &attributes) != 0 || !S_ISREG(attributes.st_mode)) return std::nullopt;
  if (static_cast<std::uintmax_t>(attributes.st_size) > limit) return std::nullopt;

  // The size is only a hint: the file may grow while it is read, so the read itself is bounded.
  std::string content(static_cast<std::size_t>(attributes.st_size), '\0');
  std::size_t have = 0;
  for (;;) {
    if (have == content.size()) {
      if (content.size() > limit) return std::nullopt;
      content.resize(std::min(limit + 1, std::max<std::size_t>(content.size() * 2, 4096)));
    }
    ssize_t n = ::read(file.get(), content.data() + have, content.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > limit) return std::nullopt;
  content.resize(have);
  if (identity) *identity = {attributes.st_dev, attributes.st_ino};
  return content;
}

}  // namespace orvelle
