// Each named key's keysym is the one its name says, as XKB (and so X11, which numbers keysyms
// alike) knows it.

#include "named_keys.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <string>

namespace orvelle::window_helper {
namespace {

TEST(NamedKeysymTest, EveryNamedKeyHasTheKeysymOfItsName) {
  const std::pair<NamedKey, const char*> cases[] = {
      {NamedKey::kReturn, "Return"},
      {NamedKey::kTab, "Tab"},
      {NamedKey::kBackspace, "BackSpace"},
      {NamedKey::kEscape, "Escape"},
      {NamedKey::kHome, "Home"},
      {NamedKey::kPageUp, "Prior"},
      {NamedKey::kForwardDelete, "Delete"},
      {NamedKey::kEnd, "End"},
      {NamedKey::kPageDown, "Next"},
      {NamedKey::kLeftArrow, "Left"},
      {NamedKey::kRightArrow, "Right"},
      {NamedKey::kDownArrow, "Down"},
      {NamedKey::kUpArrow, "Up"},
      {NamedKey::kPrint, "Print"},
  };
  for (const auto& [key, name] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(NamedKeysym(key), xkb_keysym_from_name(name, XKB_KEYSYM_NO_FLAGS));
  }
  EXPECT_EQ(NamedKeysym(static_cast<NamedKey>(1)), 0u);
}

}  // namespace
}  // namespace orvelle::window_helper
