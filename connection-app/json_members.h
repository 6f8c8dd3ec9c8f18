#pragma once
// Reading single members of the exchange files the way the app uses them: a member of the wrong
// type counts as missing rather than failing. Texts stay UTF-8 as the file holds them.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace orvelle::connection_app {

// The member's text when it is a string.
std::optional<std::string> TextMember(const std::optional<nlohmann::json>& object, const char* key);

// A truth value: true, or a number other than 0. Missing or any other type: fallback.
bool TruthMember(const std::optional<nlohmann::json>& object, const char* key, bool fallback);

// A count: a number (truncated), a truth value as 1 or 0, or the leading integer of a string;
// missing or any other type reads as 0.
long long IntegerMember(const std::optional<nlohmann::json>& object, const char* key);

}  // namespace orvelle::connection_app
