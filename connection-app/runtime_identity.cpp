// Gives the worker's executable and libraries a fresh file identity once per app version: each is
// replaced by an identical copy (new inode, same bytes, mode and extended attributes).

#include <sys/stat.h>
#include <unistd.h>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <atomic_file.h>
#include <bounded_file.h>
#include <QLabel>
#include <QUuid>

#include "connection_controller.h"
#include "runtime_copy.h"

namespace orvelle::connection_app {

namespace {

constexpr std::uintmax_t kLargestRuntimeFile = 67'108'864;
const QString kMarker = ".runtime-file-identity-version";

// The marker holds one version string.
constexpr std::size_t kMarkerLimit = 4096;

bool ConcernsIdentity(const std::filesystem::path& name) {
  return name == "Tessaro" || name.extension() == ".dylib";
}

// Whether name is a temporary copy of target: target, ".atomic-" and an upper-case UUID.
bool IsCopyOf(const std::string& name, const std::string& target) {
  const std::string prefix = target + ".atomic-";
  if (name.size() != prefix.size() + 36 || !name.starts_with(prefix)) return false;
  for (std::size_t i = 0; i < 36; ++i) {
    const char c = name[prefix.size() + i];
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Copies of target left by an app killed during its refresh go before target is copied again.
void RemoveStaleCopies(const std::filesystem::path& folder,
                       const std::vector<std::filesystem::path>& names,
                       const std::filesystem::path& target) {
  for (const auto& name : names)
    if (IsCopyOf(name.string(), target.string()))
      orvelle::RemoveStaleTemporary((folder / name).string());
}

}  // namespace

bool ConnectionController::refreshRuntimeIdentity() {
  const std::string marker = path(kMarker).toStdString();
  if (orvelle::ReadBoundedFile(marker, kMarkerLimit) == version.toStdString()) return true;

  std::vector<std::filesystem::path> names;
  std::error_code error;
  for (std::filesystem::directory_iterator it(root.toStdString(), error), end; !error && it != end;
       it.increment(error))
    names.push_back(it->path().filename());
  if (error) {
    status->setText(QString::fromStdString(error.message()));
    return false;
  }

  for (const auto& name : names) {
    if (!ConcernsIdentity(name)) continue;
    const std::string file = (std::filesystem::path(root.toStdString()) / name).string();
    struct stat attributes;
    if (::lstat(file.c_str(), &attributes) != 0 || !S_ISREG(attributes.st_mode) ||
        static_cast<std::uintmax_t>(attributes.st_size) > kLargestRuntimeFile) {
      status->setText("Unexpected runtime file; reinstall the connection app.");
      return false;
    }
    RemoveStaleCopies(root.toStdString(), names, name);
    const std::string temporary =
        file + ".atomic-" +
        QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    // Held until the rename, so that another app's clean-up never takes this copy for a stale one.
    orvelle::TemporaryLock lock;
    if (!CopyRuntimeFile(file, temporary) || !lock.take(temporary) ||
        ::rename(temporary.c_str(), file.c_str()) != 0) {
      ::unlink(temporary.c_str());
      status->setText("Could not prepare the updated connection worker.");
      return false;
    }
  }
  return orvelle::WriteFileAtomically(marker, version.toStdString());
}

}  // namespace orvelle::connection_app
