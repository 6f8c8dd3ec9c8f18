/*
 * Maps the desktop's name to its settings program, finds that program on the search path and
 * starts it detached.
 */
#include "linux/sharing_settings.h"

#include <sstream>

#include "linux/detached_program.h"

namespace orvelle::connection_app {

std::vector<std::string> SharingSettingsCommand(const std::string& currentDesktop) {
  std::istringstream names(currentDesktop);
  std::string name;
  // The first known name in the list wins: "ubuntu:GNOME" passes over "ubuntu" and matches
  // "GNOME".
  while (std::getline(names, name, ':')) {
    if (name == "GNOME" || name == "Unity") return {"gnome-control-center", "sharing"};
    if (name == "KDE") return {"systemsettings", "kcm_krdpserver"};
  }
  return {};
}

bool OpenSharingSettings(const std::string& currentDesktop, const std::string& searchPath) {
  std::vector<std::string> command = SharingSettingsCommand(currentDesktop);
  if (command.empty()) return false;
  // The bare name is replaced by what the lookup found; an empty result stops the start.
  command[0] = FindProgram(command[0], searchPath);
  return !command[0].empty() && StartDetached(command);
}

}  // namespace orvelle::connection_app
