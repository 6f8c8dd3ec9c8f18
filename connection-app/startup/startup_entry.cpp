/*
 * Builds, recognises, creates and removes the app's autostart entry. An entry is recognised by
 * content with IsOwnStartupEntry, while RemoveStartupEntry compares only file identity; a caller
 * therefore reads the file, checks its content and passes that same StartupFile on for removal.
 * Changes report through StartupChange, where neither foreign nor an error means done.
 */
#include "startup_entry.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <atomic_file.h>

#include "desktop_entry.h"

namespace orvelle::connection_app {

namespace {

// Our entry is a few hundred bytes; anything far larger is not worth reading on every tick.
constexpr std::size_t kMaxEntrySize = 64 * 1024;

StartupChange Foreign() { return {true, {}}; }
StartupChange Failed(std::error_code error) { return {false, error}; }
// Must be called straight after the failed system call, before anything else can overwrite errno.
StartupChange LastError() { return Failed({errno, std::generic_category()}); }

}  // namespace

std::filesystem::path StartupPath(const std::filesystem::path& autostartFolder) {
  return autostartFolder / (std::string(kStartupLabel) + ".desktop");
}

std::optional<std::string> StartupEntryText(std::string_view executable) {
  // Quoting comes first and string escaping second, because reading undoes them in reverse:
  // ReadDesktopEntry unescapes, then ParseExec removes the quotes.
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
  StartupFile file;
  std::optional<std::string> content = ReadBoundedFile(path, kMaxEntrySize, &file.identity);
  if (!content) return std::nullopt;
  file.content = std::move(*content);
  return file;
}

bool StartupFileExists(const std::filesystem::path& path) {
  struct stat st {};
  // lstat looks at the name itself, so a symbolic link counts even when its target is gone.
  return ::lstat(path.c_str(), &st) == 0;
}

StartupChange CreateStartupEntry(const std::filesystem::path& path, std::string_view executable) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return Failed(error);
  std::optional<std::string> text = StartupEntryText(executable);
  if (!text) return Failed(std::make_error_code(std::errc::illegal_byte_sequence));
  error = CreateFileAtomically(path, *text, 0600);
  // A name already taken is reported as foreign, whatever the file holds. An empty error passes
  // through Failed unchanged and so means success.
  return error == std::errc::file_exists ? Foreign() : Failed(error);
}

StartupChange RemoveStartupEntry(const std::filesystem::path& path, const StartupFile& recognised) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return LastError();
  // A file put in place of the recognised one has another device and inode pair, and is left
  // alone.
  if (FileIdentity{st.st_dev, st.st_ino} != recognised.identity) return Foreign();
  if (::unlink(path.c_str()) != 0) return LastError();
  return {};
}

}  // namespace orvelle::connection_app
