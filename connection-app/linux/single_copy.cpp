#include "single_copy.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace orvelle::connection_app {

namespace {

// Opens the FIFO, made if missing, for reading and writing: a reader that also holds the write
// side never sees end-of-file when a writer leaves, and a writer never blocks or fails for want
// of a reader. Anything but a FIFO under that name is left alone.
int OpenWakeFifo(const std::string& path) {
  if (::mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) return -1;
  int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  struct stat attributes {};
  if (::fstat(fd, &attributes) != 0 || !S_ISFIFO(attributes.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

SingleCopy::SingleCopy(const std::string& root) {
  // The FIFO is opened before the lock is tried, so that whoever holds the lock is already
  // listening when a later copy finds it taken.
  wake_ = OpenWakeFifo(root + "/.connection-app.wake");
  lock_ = ::open((root + "/.connection-app.lock").c_str(),
                 O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (lock_ < 0) return;
  if (::flock(lock_, LOCK_EX | LOCK_NB) == 0)
    claim_ = Claim::kOwned;
  else
    claim_ = errno == EWOULDBLOCK ? Claim::kHeldElsewhere : Claim::kUnavailable;
}

SingleCopy::~SingleCopy() {
  if (wake_ >= 0) ::close(wake_);
  if (lock_ >= 0) ::close(lock_);
}

void SingleCopy::takeWakeRequests() const {
  char buffer[64];
  while (wake_ >= 0 && ::read(wake_, buffer, sizeof buffer) > 0) {
  }
}

bool SingleCopy::wakeRunningCopy() const {
  const char request = 's';
  return wake_ >= 0 && ::write(wake_, &request, 1) == 1;
}

}  // namespace orvelle::connection_app
