#pragma once
// The startup entry: the autostart desktop entry that starts the app after sign-in, how the app
// recognises its own, and the file operations that register and unregister it. Another program's
// entry of the same name is never replaced or removed.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <bounded_file.h>

namespace orvelle::connection_app {

inline constexpr std::string_view kStartupLabel = "orvelle.remote-control.startup";

// The entry's path in the desktop's autostart folder.
std::filesystem::path StartupPath(const std::filesystem::path& autostartFolder);

// The entry that starts executable (an absolute path), or none when the path holds a character
// that a desktop entry cannot carry.
std::optional<std::string> StartupEntryText(std::string_view executable);

// The recognition rule: a desktop entry whose label key is the label and whose Exec is exactly one
// argument, the executable's path.
bool IsOwnStartupEntry(std::string_view text, std::string_view executable);

// A regular file at the startup path as read just now, with its identity for a later removal.
struct StartupFile {
  std::string content;
  FileIdentity identity;
};

// The file at path, or none when there is no regular file there, it cannot be read, or it is far
// larger than any entry. Never follows a symbolic link and never waits on a pipe.
std::optional<StartupFile> ReadStartupFile(const std::filesystem::path& path);

// Whether anything at all has the entry's name.
bool StartupFileExists(const std::filesystem::path& path);

// What a change of the startup entry came to: done, stopped by a file of the same name that is not
// the one expected (left as it is), or failed with a system error.
struct StartupChange {
  bool foreign = false;
  std::error_code error;
};

// Creates the folder when missing and publishes the entry for executable, mode 0600.
StartupChange CreateStartupEntry(const std::filesystem::path& path, std::string_view executable);

// Deletes the entry, provided the file at path is still the one that was recognised.
StartupChange RemoveStartupEntry(const std::filesystem::path& path, const StartupFile& recognised);

}  // namespace orvelle::connection_app
