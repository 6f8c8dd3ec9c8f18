#pragma once
// Tolerant JSON object reading and compact output shared by every program.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvelle {

// The parsed object, or nothing when the text is malformed or its top level is not an object.
std::optional<nlohmann::json> ParseJsonObject(std::string_view text);

// The object stored in a file of at most `limit` bytes; missing, unreadable, malformed,
// non-object, oversized files and anything but a regular file (see ReadBoundedFile) give nothing.
std::optional<nlohmann::json> ReadJsonObjectFile(const std::filesystem::path& path,
                                                 std::size_t limit);

// Compact UTF-8 JSON without insignificant whitespace. Non-ASCII text stays unescaped; invalid
// UTF-8 in a string becomes U+FFFD rather than failing.
std::string CompactJson(const nlohmann::json& value);

// The compact JSON text of `object` with one more member, `name`, whose value is a Base64 text,
// split where that text goes: head + Base64 + tail is the whole object. Megabytes of Base64 are
// then written straight into place, never built as a JSON string and escaped (Base64 needs no
// escaping). `object` must not have a member `name` already.
struct Base64Member {
  std::string head;
  std::string tail;
};
Base64Member SplitAroundBase64(const nlohmann::json& object, std::string_view name);

}  // namespace orvelle
