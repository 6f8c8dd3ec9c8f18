/*
 * Picks the autostart folder from the environment, asking the account database only when HOME is
 * unusable; relative paths are refused at every step.
 */
#include "linux/autostart_folder.h"

#include <pwd.h>
#include <unistd.h>
#include <cstdlib>
#include <string>
#include <vector>

namespace orvelle::connection_app {
namespace {

bool IsAbsolute(const char* folder) { return folder && folder[0] == '/'; }

std::optional<std::string> AccountHome() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when there is no fixed limit, hence the fallback size.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !IsAbsolute(found->pw_dir))
    return std::nullopt;
  // pw_dir points into the local buffer, so the text is copied before returning.
  return std::string(found->pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> AutostartFolder(const char* xdgConfigHome, const char* home) {
  if (IsAbsolute(xdgConfigHome)) return std::filesystem::path(xdgConfigHome) / "autostart";
  if (IsAbsolute(home)) return std::filesystem::path(home) / ".config" / "autostart";
  return std::nullopt;
}

std::optional<std::filesystem::path> AutostartFolder() {
  const char* home = std::getenv("HOME");
  // Declared outside the if because home may point into its text until the call below.
  std::optional<std::string> account;
  if (!IsAbsolute(home) && (account = AccountHome())) home = account->c_str();
  return AutostartFolder(std::getenv("XDG_CONFIG_HOME"), home);
}

}  // namespace orvelle::connection_app
