/*
 * Each reader looks its member up through one shared helper and then tests the JSON type before
 * converting, so a mismatched member yields the reader's default instead of the exception a direct
 * get would throw.
 */
#include "json_members.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace orvelle::connection_app {

namespace {

// The pointer refers into the caller's object, so it is valid only while that object lives
// unchanged.
const nlohmann::json* Member(const std::optional<nlohmann::json>& object, const char* key) {
  if (!object || !object->is_object()) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::string> TextMember(const std::optional<nlohmann::json>& object,
                                      const char* key) {
  const nlohmann::json* value = Member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get_ref<const std::string&>();
}

bool TruthMember(const std::optional<nlohmann::json>& object, const char* key, bool fallback) {
  const nlohmann::json* value = Member(object, key);
  if (!value) return fallback;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number()) return value->get<double>() != 0;
  return fallback;
}

long long IntegerMember(const std::optional<nlohmann::json>& object, const char* key) {
  const nlohmann::json* value = Member(object, key);
  if (!value) return 0;
  if (value->is_number_integer()) return value->get<long long>();
  if (value->is_number_float()) {
    double number = value->get<double>();
    if (std::isnan(number)) return 0;
    // The largest long long rounds up to 2^63 as a double, so >= also catches 2^63 itself, which
    // the cast below could not represent; 1e300 returns the maximum.
    if (number >= static_cast<double>(std::numeric_limits<long long>::max()))
      return std::numeric_limits<long long>::max();
    if (number <= static_cast<double>(std::numeric_limits<long long>::min()))
      return std::numeric_limits<long long>::min();
    return static_cast<long long>(number);
  }
  if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
  // strtoll stops at the first non-digit: "12abc" gives 12 and "abc" gives 0.
  if (value->is_string())
    return std::strtoll(value->get_ref<const std::string&>().c_str(), nullptr, 10);
  return 0;
}

}  // namespace orvelle::connection_app
