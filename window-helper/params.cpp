/*
 * Reads request members leniently: each reader looks its member up through FindMember, then
 * converts the JSON types it accepts and reports the rest as absent, false or null. Strings become
 * numbers through LeadingDecimal, which ReadNumber uses and ReadCoordinate avoids. Nothing here
 * throws for a member of the wrong type, because the type is tested before each get.
 */
#include "params.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace orvelle::window_helper {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::size_t SkipDigits(std::string_view text, std::size_t at) {
  while (at < text.size() && IsDigit(text[at])) ++at;
  return at;
}

}  // namespace

const nlohmann::json* FindMember(const nlohmann::json& params, const char* name) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(name);
  // The pointer leads into params, so it is valid only while that object lives unchanged. A member
  // that is JSON null gives a non-null pointer.
  return it == params.end() ? nullptr : &*it;
}

// Marks out the longest numeric prefix by hand, then converts just that range. For "1.5e3x" the
// mantissa ends after "1.5", the exponent extends it to "1.5e3", and the result is 1500.
double LeadingDecimal(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
  bool negative = false;
  // The sign is taken off here because from_chars accepts no leading plus; a minus is applied to
  // the result at the end.
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  const std::size_t start = at;
  std::size_t end = SkipDigits(text, at);
  bool digits = end > start;
  if (end < text.size() && text[end] == '.') {
    const std::size_t fraction = SkipDigits(text, end + 1);
    // Digits on either side of the point are enough: ".5" is 0.5 and "5." is 5, but "." alone has
    // none and gives 0.
    digits = digits || fraction > end + 1;
    end = fraction;
  }
  if (!digits) return 0;
  // An exponent counts only when digits follow it ("2e" is 2).
  if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
    std::size_t exponent = end + 1;
    if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
    const std::size_t exponentEnd = SkipDigits(text, exponent);
    if (exponentEnd > exponent) end = exponentEnd;
  }
  double value = 0;
  const auto [ptr, error] =
      std::from_chars(text.data() + start, text.data() + end, value, std::chars_format::general);
  (void)ptr;
  // from_chars leaves value untouched when the result is out of range, so it has to be set here:
  // "1e999" becomes infinity and "1e-999" becomes 0.
  if (error == std::errc::result_out_of_range) {
    // Overflow or underflow: tell them apart by the sign of the exponent.
    const std::string_view digitsPart = text.substr(start, end - start);
    const bool tiny = digitsPart.find("e-") != std::string_view::npos ||
                      digitsPart.find("E-") != std::string_view::npos;
    value = tiny ? 0 : std::numeric_limits<double>::infinity();
  }
  return negative ? -value : value;
}

bool ReadFlag(const nlohmann::json& params, const char* name) {
  const nlohmann::json* value = FindMember(params, name);
  if (value == nullptr) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number()) return value->get<double>() != 0;
  if (value->is_string()) {
    const std::string& text = value->get_ref<const std::string&>();
    if (text.empty()) return false;
    const char first = text.front();
    // Only the first character counts: "10" is true, while "0", "-1" and " yes" are false.
    return first == 'Y' || first == 'y' || first == 'T' || first == 't' ||
           (first >= '1' && first <= '9');
  }
  return false;
}

std::optional<double> ReadNumber(const nlohmann::json& params, const char* name) {
  const nlohmann::json* value = FindMember(params, name);
  if (value == nullptr) return std::nullopt;
  if (value->is_number()) return value->get<double>();
  if (value->is_boolean()) return value->get<bool>() ? 1.0 : 0.0;
  // A string always yields a number: "12px" gives 12 and "abc" gives 0, not an absent value.
  if (value->is_string()) return LeadingDecimal(value->get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<double> ReadWholeNumber(const nlohmann::json& params, const char* name) {
  std::optional<double> value = ReadNumber(params, name);
  // Turns 2.7 into 2 and -2.7 into -2. The result is still a double and may be infinite, so check
  // its range before casting to an integer.
  if (value) *value = std::trunc(*value);
  return value;
}

std::optional<double> ReadCoordinate(const nlohmann::json& params, const char* name) {
  const nlohmann::json* value = FindMember(params, name);
  if (value == nullptr) return std::nullopt;
  if (value->is_number()) return value->get<double>();
  if (value->is_boolean()) return value->get<bool>() ? 1.0 : 0.0;
  return std::nullopt;
}

const std::string* ReadString(const nlohmann::json& params, const char* name) {
  const nlohmann::json* value = FindMember(params, name);
  if (value == nullptr || !value->is_string()) return nullptr;
  return &value->get_ref<const std::string&>();
}

bool StringEquals(const nlohmann::json& params, const char* name, std::string_view value) {
  const std::string* text = ReadString(params, name);
  return text != nullptr && *text == value;
}

}  // namespace orvelle::window_helper
