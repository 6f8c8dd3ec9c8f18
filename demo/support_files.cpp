#include "support_files.h"

#include <algorithm>

#include <atomic_file.h>
#include <json_io.h>
#include <uuid.h>

#include "support_state.h"

namespace orvelle::demo {

namespace {

namespace fs = std::filesystem;

// A command or request holds at most a chat message of 4,000 UTF-16 units; the state is the
// worker's own file.
constexpr std::size_t kCommandFileLimit = 1 << 20;
constexpr std::size_t kStateFileLimit = 64 << 20;

std::vector<nlohmann::json> TakeIn(const fs::path& inbox) {
  struct Waiting {
    fs::file_time_type written;
    fs::path path;
  };
  std::vector<Waiting> waiting;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(inbox, error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".") || !name.ends_with(".json")) continue;
    std::error_code ignored;
    waiting.push_back({entry.last_write_time(ignored), entry.path()});
  }
  // The names carry no order; the time of writing does, as far as the file system tells it.
  std::sort(waiting.begin(), waiting.end(), [](const Waiting& a, const Waiting& b) {
    return a.written != b.written ? a.written < b.written : a.path < b.path;
  });
  std::vector<nlohmann::json> taken;
  for (const Waiting& file : waiting) {
    if (auto object = ReadJsonObjectFile(file.path, kCommandFileLimit))
      taken.push_back(std::move(*object));
    std::error_code ignored;
    fs::remove(file.path, ignored);
  }
  return taken;
}

}  // namespace

nlohmann::json LoadSupportState(const fs::path& folder) {
  auto kept = ReadJsonObjectFile(folder / "support/state.json", kStateFileLimit);
  return kept ? SupportStateFrom(std::move(*kept)) : EmptySupportState();
}

bool WriteSupportState(const fs::path& folder, const nlohmann::json& state) {
  std::error_code ignored;
  fs::create_directories(folder / "support", ignored);
  return WriteFileAtomically(folder / "support/state.json", CompactJson(state));
}

std::vector<nlohmann::json> TakeInCommands(const fs::path& folder) {
  return TakeIn(folder / "support/commands");
}

std::vector<nlohmann::json> TakeInOperatorRequests(const fs::path& folder) {
  return TakeIn(folder / "support/operator");
}

bool PostOperatorRequest(const fs::path& folder, const nlohmann::json& request) {
  std::error_code ignored;
  fs::create_directories(folder / "support/operator", ignored);
  // Written under a hidden temporary name and renamed, so the worker never takes half a request.
  return WriteFileAtomically(folder / "support/operator" / (RandomUuid() + ".json"),
                             CompactJson(request));
}

}  // namespace orvelle::demo
