#include "json_values.h"

namespace orvelle::connection_app {

std::optional<QString> StringMember(const std::optional<nlohmann::json>& object, const char* key) {
  std::optional<std::string> text = TextMember(object, key);
  if (!text) return std::nullopt;
  return QString::fromStdString(*text);
}

}  // namespace orvelle::connection_app
