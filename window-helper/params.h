#pragma once
// Lenient reading of request parameters. `params` is always an object here (routing makes a
// missing or null one empty).

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace orvelle::window_helper {

// Set by JSON true, a non-zero number, or a string whose first character is Y, y, T, t or 1-9.
bool ReadFlag(const nlohmann::json& params, const char* name);

// A JSON number; true and false count as 1 and 0; a string counts as the decimal number it begins
// with, or 0. Absent, null, arrays and objects give nothing.
std::optional<double> ReadNumber(const nlohmann::json& params, const char* name);

// A number read as above, truncated toward zero.
std::optional<double> ReadWholeNumber(const nlohmann::json& params, const char* name);

// A position: a JSON number, or true/false as 1/0; anything else gives nothing.
std::optional<double> ReadCoordinate(const nlohmann::json& params, const char* name);

// The member when it is a string; nothing for absence or any other type.
const std::string* ReadString(const nlohmann::json& params, const char* name);

// Exact equality with a string; a value of another type never equals a string.
bool StringEquals(const nlohmann::json& params, const char* name, std::string_view value);

// The member itself, or nullptr when absent.
const nlohmann::json* FindMember(const nlohmann::json& params, const char* name);

// The decimal number at the start of text (after white space), or 0 when there is none.
double LeadingDecimal(std::string_view text);

}  // namespace orvelle::window_helper
