/*
 * Builds the identifier strings and reads them back: the prefix decides between display and
 * window, and both branches use the same lenient number reader, so no text is refused.
 */
#include "target_id.h"

namespace orvelle {

namespace {
constexpr std::string_view kDisplayPrefix = "display:";
}

std::string DisplayTargetId(std::uint32_t display) {
  return std::string(kDisplayPrefix) + std::to_string(display);
}

std::string WindowTargetId(std::uint32_t window, std::int32_t pid) {
  return std::to_string(window) + ":" + std::to_string(pid);
}

std::uint32_t LenientUnsigned32(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::uint32_t value = 0;  // unsigned arithmetic wraps modulo 2^32 by definition
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10u + static_cast<std::uint32_t>(text[i] - '0');
  }
  // Negation wraps as well, so "-1" gives 4294967295.
  return negative ? 0u - value : value;
}

ParsedTarget ParseTargetId(std::string_view text) {
  if (text.starts_with(kDisplayPrefix)) {
    return {true, LenientUnsigned32(text.substr(kDisplayPrefix.size()))};
  }
  // Without a ':' find gives npos and substr keeps the whole text; the PID is not read.
  return {false, LenientUnsigned32(text.substr(0, text.find(':')))};
}

}  // namespace orvelle
