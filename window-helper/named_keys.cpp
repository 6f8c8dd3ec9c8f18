#include "named_keys.h"

#include <array>
#include <utility>

namespace orvelle::window_helper {
namespace {

// The values of the keysyms named in the comments (X11/keysymdef.h, xkbcommon-keysyms.h); the
// logic includes neither.
constexpr std::array<std::pair<NamedKey, std::uint32_t>, 14> kKeysyms = {{
    {NamedKey::kReturn, 0xff0d},         // Return
    {NamedKey::kTab, 0xff09},            // Tab
    {NamedKey::kBackspace, 0xff08},      // BackSpace
    {NamedKey::kEscape, 0xff1b},         // Escape
    {NamedKey::kHome, 0xff50},           // Home
    {NamedKey::kPageUp, 0xff55},         // Prior
    {NamedKey::kForwardDelete, 0xffff},  // Delete
    {NamedKey::kEnd, 0xff57},            // End
    {NamedKey::kPageDown, 0xff56},       // Next
    {NamedKey::kLeftArrow, 0xff51},      // Left
    {NamedKey::kRightArrow, 0xff53},     // Right
    {NamedKey::kDownArrow, 0xff54},      // Down
    {NamedKey::kUpArrow, 0xff52},        // Up
    {NamedKey::kPrint, 0xff61},          // Print
}};

}  // namespace

std::uint32_t NamedKeysym(NamedKey key) {
  for (const auto& [named, keysym] : kKeysyms) {
    if (named == key) return keysym;
  }
  return 0;
}

}  // namespace orvelle::window_helper
