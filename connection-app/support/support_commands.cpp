/*
 * Turns typed chat and transfer decisions into JSON commands and hands each over as a file of its
 * own. Text passes through ChatText before ChatCommand, which checks nothing itself, and
 * WriteCommandFile then publishes either kind of command by a rename.
 */
#include "support_commands.h"

#include <cstdio>

#include <atomic_file.h>
#include <json_io.h>
#include <utf16.h>

#include "support_view.h"

namespace orvelle::connection_app {

namespace {

constexpr std::size_t kChatLimit = 4000;

}  // namespace

std::optional<std::string> ChatText(std::string_view typed) {
  std::string_view trimmed = TrimWhitespaceAndNewlines(typed);
  // Counted after trimming, so blanks alone give 0 and are refused. A character outside the basic
  // plane counts as two units: 2,000 such emoji just fit.
  const std::size_t units = Utf16Length(trimmed);
  if (units < 1 || units > kChatLimit) return std::nullopt;
  return std::string(trimmed);
}

nlohmann::json ChatCommand(const std::string& text) { return {{"action", "chat"}, {"text", text}}; }

nlohmann::json TransferCommand(int decisionCode, const std::string& id) {
  // Declining gives "decision" with allow 0, allowing gives "decision" with allow 1, and stopping
  // gives "cancel", also with allow 0.
  return {{"action", decisionCode == kStop ? "cancel" : "decision"},
          {"id", id},
          {"allow", decisionCode == kAllow ? 1 : 0}};
}

bool WriteCommandFile(const std::filesystem::path& folder, const nlohmann::json& command,
                      const std::string& name) {
  std::error_code ignored;  // an existing folder is fine; a missing one fails the write below
  std::filesystem::create_directories(folder, ignored);
  const std::filesystem::path base = folder / name;
  const std::string temporary = base.string() + ".tmp";
  if (!WriteFileAtomically(temporary, CompactJson(command))) return false;
  // Both names lie in the same folder, so the rename needs no copying between file systems and the
  // finished file appears in one step.
  if (std::rename(temporary.c_str(), (base.string() + ".json").c_str()) == 0) return true;
  std::remove(temporary.c_str());
  return false;
}

}  // namespace orvelle::connection_app
