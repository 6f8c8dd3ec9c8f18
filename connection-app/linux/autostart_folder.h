#pragma once
// Where XDG autostart entries of this user live.

#include <filesystem>
#include <optional>

namespace orvelle::connection_app {

// $XDG_CONFIG_HOME/autostart, else $HOME/.config/autostart. A relative or empty XDG_CONFIG_HOME
// is ignored, as the base-directory rules ask; nullptr means unset. nullopt when home is unknown
// too.
std::optional<std::filesystem::path> AutostartFolder(const char* xdgConfigHome, const char* home);

// The same from this process's environment, with the account's home folder when HOME is unset.
std::optional<std::filesystem::path> AutostartFolder();

}  // namespace orvelle::connection_app
