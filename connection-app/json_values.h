#pragma once
// The exchange files' members for the Qt side of the app.

#include <optional>

#include <QString>
#include <nlohmann/json.hpp>

#include "json_members.h"

namespace orvelle::connection_app {

// UTF-8 text as a QString, every character kept: QString::fromUtf8 would drop a leading U+FEFF
// as a byte-order mark, though in a JSON string it is part of the value.
QString TextFromUtf8(const std::string& text);

// The member as text when it is a string.
std::optional<QString> StringMember(const std::optional<nlohmann::json>& object, const char* key);

}  // namespace orvelle::connection_app
