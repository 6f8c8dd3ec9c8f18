#include "startup_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <atomic_file.h>

#include "desktop_entry.h"

namespace orvelle::connection_app {

namespace {

// Our entry is a few hundred bytes; anything far larger is not worth reading on every tick.
constexpr off_t kMaxEntrySize = 64 * 1024;

StartupChange Foreign() { return {true, {}}; }
StartupChange Failed(std::error_code error) { return {false, error}; }
StartupChange LastError() { return Failed({errno, std::generic_category()}); }

}  // namespace

std::filesystem::path StartupPath(const std::filesystem::path& autostartFolder) {
  return autostartFolder / (std::string(kStartupLabel) + ".desktop");
}

std::optional<std::string> StartupEntryText(std::string_view executable) {
  std::optional<std::string> exec = EscapeStringValue(QuoteExecArgument(executable));
  if (!exec) return std::nullopt;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Orvelle Remote Control\n"
         "Exec=" +
         *exec + "\nX-Orvelle-Label=" + std::string(kStartupLabel) + "\n";
}

bool IsOwnStartupEntry(std::string_view text, std::string_view executable) {
  auto entry = ReadDesktopEntry(text);
  if (!entry) return false;
  auto label = entry->find("X-Orvelle-Label");
  auto exec = entry->find("Exec");
  if (label == entry->end() || label->second != kStartupLabel || exec == entry->end()) return false;
  auto arguments = ParseExec(exec->second);
  return arguments && arguments->size() == 1 && arguments->front() == executable;
}

std::optional<StartupFile> ReadStartupFile(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  StartupFile file;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxEntrySize;
  if (ok) {
    file.device = st.st_dev;
    file.inode = st.st_ino;
    char buffer[4096];
    while (ok) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = n == 0;
        break;
      }
      file.content.append(buffer, static_cast<std::size_t>(n));
      ok = file.content.size() <= static_cast<std::size_t>(kMaxEntrySize);
    }
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return file;
}

bool StartupFileExists(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

StartupChange CreateStartupEntry(const std::filesystem::path& path, std::string_view executable) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return Failed(error);
  std::optional<std::string> text = StartupEntryText(executable);
  if (!text) return Failed(std::make_error_code(std::errc::illegal_byte_sequence));
  error = CreateFileAtomically(path, *text, 0600);
  return error == std::errc::file_exists ? Foreign() : Failed(error);
}

StartupChange RemoveStartupEntry(const std::filesystem::path& path, const StartupFile& recognised) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return LastError();
  if (st.st_dev != recognised.device || st.st_ino != recognised.inode) return Foreign();
  if (::unlink(path.c_str()) != 0) return LastError();
  return {};
}

}  // namespace orvelle::connection_app
