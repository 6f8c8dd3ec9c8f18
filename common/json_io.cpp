#include "json_io.h"

#include "bounded_file.h"

namespace orvelle {

std::optional<nlohmann::json> ParseJsonObject(std::string_view text) {
  // The parser takes a NUL byte for the end of the input and would accept whatever follows it;
  // JSON has no place for one, raw, anywhere.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;
  return value;
}

std::optional<nlohmann::json> ReadJsonObjectFile(const std::filesystem::path& path,
                                                 std::size_t limit) {
  std::optional<std::string> text = ReadBoundedFile(path, limit);
  if (!text) return std::nullopt;
  return ParseJsonObject(*text);
}

std::string CompactJson(const nlohmann::json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

Base64Member SplitAroundBase64(const nlohmann::json& object, std::string_view name) {
  std::string head = CompactJson(object);  // "{...}"
  head.pop_back();                         // the closing brace comes after the new member
  if (!object.empty()) head += ',';
  head += CompactJson(std::string(name));
  head += ":\"";
  return {std::move(head), "\"}"};
}

}  // namespace orvelle
