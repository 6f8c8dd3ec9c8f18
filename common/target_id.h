#pragma once
// Target identifiers name what a request acts on: "display:N" for a whole display, "WINDOW:PID" for
// an application window. The window helper lists and resolves them; the display tool measures them.

#include <cstdint>
#include <string>
#include <string_view>

namespace orvelle {

std::string DisplayTargetId(std::uint32_t display);
std::string WindowTargetId(std::uint32_t window, std::int32_t pid);

struct ParsedTarget {
  bool isDisplay = false;
  std::uint32_t number = 0;  // display number, or window number (the part before the first ':')
};

// Lenient reading: leading white space and a sign are allowed, digits are read up to the first
// other character, text without digits gives 0, and the value is taken modulo 2^32.
ParsedTarget ParseTargetId(std::string_view text);

// The lenient decimal reading used above, on its own.
std::uint32_t LenientUnsigned32(std::string_view text);

}  // namespace orvelle
