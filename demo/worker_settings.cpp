/*
 * Builds a WorkerSettings from a JSON file, judging each member by itself, so one of the wrong
 * type counts as not given and leaves the others intact.
 */
#include "worker_settings.h"

#include "json_io.h"

namespace orvelle::demo {

namespace {

// Far above any settings the tray app writes.
constexpr std::size_t kSettingsFileLimit = 1 << 20;

std::optional<std::string> StringMember(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool BooleanMemberIs(const nlohmann::json& object, const char* key, bool value) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>() == value;
}

}  // namespace

std::optional<WorkerSettings> ReadWorkerSettings(const std::filesystem::path& file) {
  auto object = orvelle::ReadJsonObjectFile(file, kSettingsFileLimit);
  if (!object) return std::nullopt;
  WorkerSettings settings;
  settings.name = StringMember(*object, "name");
  settings.gatewayServer = StringMember(*object, "gatewayServer");
  settings.connect = BooleanMemberIs(*object, "connect", true);
  // Tests for false and negates the result, so a missing run, or the string "false", still gives
  // true.
  settings.run = !BooleanMemberIs(*object, "run", false);
  return settings;
}

}  // namespace orvelle::demo
