// What refreshServiceStatus does on every tick apart from setting two widgets: read the startup
// entry, apply the recognition rule, derive the line and decide on a probe. The tick runs every
// 0.75 s on the main thread, so this is the cost the main thread pays for the service line.

#include <stdlib.h>
#include <filesystem>
#include <fstream>

#include <benchmark/benchmark.h>

#include "startup/service_status.h"
#include "startup/startup_entry.h"

namespace orvelle::connection_app {
namespace {

namespace fs = std::filesystem;

const std::string kExecutable =
    "/home/user/.local/share/orvelle-remote-control/VelmarGatewayConnection.app/Contents/MacOS/"
    "VelmarGatewayConnection";

class EntryFolder {
 public:
  explicit EntryFolder(bool withEntry) {
    std::string pattern = (fs::temp_directory_path() / "service-line-bench-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
    if (withEntry) std::ofstream(StartupPath(folder_)) << *StartupEntryText(kExecutable);
  }
  ~EntryFolder() { fs::remove_all(folder_); }
  fs::path path() const { return StartupPath(folder_); }

 private:
  fs::path folder_;
};

void Refresh(benchmark::State& state, bool withEntry) {
  EntryFolder folder(withEntry);
  const auto lastProbe = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::optional<StartupFile> file = ReadStartupFile(folder.path());
    const bool registered = file && IsOwnStartupEntry(file->content, kExecutable);
    ServiceView view = ServiceStatusView(registered, false, true);
    benchmark::DoNotOptimize(view);
    benchmark::DoNotOptimize(ProbeDue(false, lastProbe, std::chrono::steady_clock::now()));
  }
}

void BM_RefreshRegistered(benchmark::State& state) { Refresh(state, true); }
void BM_RefreshWithoutEntry(benchmark::State& state) { Refresh(state, false); }

BENCHMARK(BM_RefreshRegistered);
BENCHMARK(BM_RefreshWithoutEntry);

}  // namespace
}  // namespace orvelle::connection_app
