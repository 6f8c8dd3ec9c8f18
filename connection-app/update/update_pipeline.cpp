/*
 * Turns an UpdateCheck into something to install or a message to show. CheckManifest downloads and
 * parses latest.json and gives back either a later version's manifest or a finished outcome.
 * StageUpdate takes such a manifest, downloads the archive and fills a new folder with it. Both
 * use the same origin, pin and timeouts.
 */
#include "update/update_pipeline.h"

#include <stdlib.h>

#include "update/update_archive.h"
#include "update/update_server.h"

namespace orvelle::connection_app {

std::variant<UpdateManifest, UpdateOutcome> CheckManifest(const UpdateCheck& check) {
  std::string error;  // every failure gets the same message; the reason is not shown
  std::optional<std::string> body =
      UpdateFetch(check.origin + kUpdatePlatformFolder + "latest.json", kManifestLimit, check.pin,
                  error, check.timeouts);
  // A failed download and a rejected body both end as an empty manifest here, so they share one
  // message.
  std::optional<UpdateManifest> manifest = body ? ParseUpdateManifest(*body) : std::nullopt;
  if (!manifest)
    return UpdateOutcome{{}, {}, "Could not obtain a valid Mac update from the gateway."};
  // Only a later version is offered; an earlier one is never a downgrade.
  if (CompareVersions(manifest->version, check.runningVersion) <= 0)
    return UpdateOutcome{{}, {}, "You are up to date (version " + check.runningVersion + ")."};
  return *manifest;
}

UpdateOutcome StageUpdate(const UpdateCheck& check, const UpdateManifest& manifest,
                          SystemServices& services) {
  UpdateOutcome outcome{manifest.version, {}, {}};
  std::string error;
  // The manifest's size is the download limit, so a longer body fails during the transfer.
  std::optional<std::string> archive =
      UpdateFetch(check.origin + kUpdatePlatformFolder + "release.zip", manifest.bytes, check.pin,
                  error, check.timeouts);
  if (!archive) {
    outcome.message = "The update could not be downloaded.";
    return outcome;
  }
  // mkdtemp replaces the six X's inside this string, which afterwards holds the real path.
  std::string folder = (check.temporaryFolder / "OrvelleRemoteUpdate.XXXXXX").string();
  if (!::mkdtemp(folder.data())) {
    outcome.message = "The update could not be downloaded.";
    return outcome;
  }
  // Set before the steps that can still fail, so their outcomes carry the folder to clean up.
  outcome.staging = folder;
  std::string message;
  if (!UpdatePrepare(*archive, manifest, *outcome.staging, services, message)) {
    outcome.message = message;
    return outcome;
  }
  // Always the running app's own installer, never one from the archive.
  std::error_code copyError;
  // copy_file without options does not overwrite: an install.sh already in the folder is an error
  // too.
  std::filesystem::copy_file(check.installer, *outcome.staging / "install.sh", copyError);
  if (copyError) outcome.message = "The local update installer is missing.";
  return outcome;
}

}  // namespace orvelle::connection_app
