#pragma once
// The commands that the person's actions send to the worker, and the command files that carry
// them: one file per command in "support/commands", named by a new upper-case version 4 UUID.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <uuid.h>
#include <nlohmann/json.hpp>

namespace orvelle::connection_app {

// The typed text, trimmed of white space and line breaks at both ends, when it is from 1 to 4,000
// UTF-16 code units long; otherwise nothing is to be sent.
std::optional<std::string> ChatText(std::string_view typed);

// {"action":"chat","text":...}
nlohmann::json ChatCommand(const std::string& text);

// Decision code 2 cancels, any other decides; allow is the integer 1 only for code 1.
nlohmann::json TransferCommand(int decisionCode, const std::string& id);

// Writes the command as NAME.tmp in folder (created when missing), then renames it to NAME.json,
// so that a reader of the folder never sees a partial ".json". NAME is a new UUID unless a test
// gives one. A ".tmp" whose rename fails is removed. False when the command file could not be
// written.
bool WriteCommandFile(const std::filesystem::path& folder, const nlohmann::json& command,
                      const std::string& name = RandomUuid());

}  // namespace orvelle::connection_app
