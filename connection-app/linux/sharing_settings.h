#pragma once
// The desktop's own screen-sharing settings.

#include <string>
#include <vector>

namespace orvelle::connection_app {

// The program and arguments that open the sharing settings of the desktop named by
// XDG_CURRENT_DESKTOP (a colon-separated list); empty for a desktop without known ones.
std::vector<std::string> SharingSettingsCommand(const std::string& currentDesktop);

// Starts that command, looking the program up in searchPath. False when the desktop has no known
// settings, the program is not installed or it could not be started.
bool OpenSharingSettings(const std::string& currentDesktop, const std::string& searchPath);

}  // namespace orvelle::connection_app
