/*
 * Turns operator arguments into JSON requests whose "action" is "message" or "request", the form
 * that ApplyOperatorRequest reads. Both parsers return nothing and set error on the first problem,
 * and neither touches a file.
 */
#include "operator_commands.h"

#include <charconv>
#include <cstdint>

namespace orvelle::demo {

std::optional<nlohmann::json> ParseOperatorMessage(const std::vector<std::string>& arguments,
                                                   std::string& error) {
  if (arguments.size() != 1 || arguments[0].empty()) {
    error = "--operator-message takes one non-empty text";
    return std::nullopt;
  }
  return nlohmann::json{{"action", "message"}, {"text", arguments[0]}};
}

std::optional<nlohmann::json> ParseOperatorRequest(const std::vector<std::string>& arguments,
                                                   std::string& error) {
  // Size starts at 0 because it is optional; direction and path stay absent so that the check
  // after the loop can tell whether they were given. A repeated argument replaces the earlier
  // value.
  nlohmann::json request = {{"action", "request"}, {"size", 0}};
  for (const std::string& argument : arguments) {
    std::string_view text = argument;
    if (text == "direction=browse" || text == "direction=upload" || text == "direction=download") {
      request["direction"] = text.substr(10);
    } else if (text.starts_with("path=") && text.size() > 5) {
      request["path"] = text.substr(5);
    } else if (text.starts_with("size=")) {
      std::int64_t size = 0;
      auto [end, failure] = std::from_chars(text.data() + 5, text.data() + text.size(), size);
      // The number must fill the rest of the text: "size=1k" stops at the k and is refused, as are
      // "size=", a negative number and one too large for 64 bits.
      if (failure != std::errc() || end != text.data() + text.size() || size < 0) {
        error = "not understood: " + argument;
        return std::nullopt;
      }
      request["size"] = size;
    } else {
      error = "not understood: " + argument;
      return std::nullopt;
    }
  }
  if (!request.contains("direction") || !request.contains("path")) {
    error = "--operator-request needs direction= and path=";
    return std::nullopt;
  }
  return request;
}

}  // namespace orvelle::demo
