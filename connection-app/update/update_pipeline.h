#pragma once
// The update check's background pipeline in two jobs: the manifest, then (when an update is due)
// the archive with its staging folder. Plain data in and out; both run off the main thread.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "system_services.h"
#include "update/update_fetch.h"
#include "update/update_manifest.h"

namespace orvelle::connection_app {

// What a check needs, taken on the main thread when it starts.
struct UpdateCheck {
  std::string origin;               // "https://host[:port]"
  std::optional<std::string> pin;   // CertificateSha256, as found
  std::string runningVersion;       // CFBundleVersion, "1" when missing
  std::filesystem::path installer;  // the running app's own Install-Update.sh
  std::filesystem::path temporaryFolder;
  FetchTimeouts timeouts;
};

// What the completion step gets. A message means "show it and clean up"; no message with a
// staging folder means an update is ready to install.
struct UpdateOutcome {
  std::string version;
  std::optional<std::filesystem::path> staging;
  std::optional<std::string> message;
};

// The manifest when its version orders after the running one; otherwise the outcome to complete
// with ("Could not obtain …" or "You are up to date …").
std::variant<UpdateManifest, UpdateOutcome> CheckManifest(const UpdateCheck& check);

// Fetches the archive, makes the staging folder, prepares the archive in it and copies the
// installer there as "install.sh".
UpdateOutcome StageUpdate(const UpdateCheck& check, const UpdateManifest& manifest,
                          SystemServices& services);

}  // namespace orvelle::connection_app
