#pragma once
// The stand-in worker's life: follow connection-settings.json and keep connection-status.json
// fresh until the settings say run false or a stop is requested.

#include <csignal>
#include <filesystem>

namespace orvelle::demo {

// Runs in folder (the runtime folder) until the settings hold run false or stopRequested becomes
// non-zero (set from a signal handler). Returns the process exit status.
int RunWorker(const std::filesystem::path& folder, const volatile std::sig_atomic_t& stopRequested);

}  // namespace orvelle::demo
