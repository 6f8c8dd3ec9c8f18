#pragma once
// The exchange files' members for the Qt side of the app.

#include <optional>

#include <QString>
#include <nlohmann/json.hpp>

#include "json_members.h"

namespace orvelle::connection_app {

// The member as text when it is a string.
std::optional<QString> StringMember(const std::optional<nlohmann::json>& object, const char* key);

}  // namespace orvelle::connection_app
