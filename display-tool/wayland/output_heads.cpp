/*
 * Picks which of a head's listed modes a switch to a given size should use, working on plain data
 * without any Wayland calls.
 */
#include "output_heads.h"

namespace orvelle::display_tool {

std::optional<std::size_t> ModeForSize(const Head& head, int width, int height) {
  const auto fits = [&](std::size_t index) {
    return head.modes[index].width == width && head.modes[index].height == height;
  };
  if (head.currentMode && *head.currentMode < head.modes.size() && fits(*head.currentMode)) {
    return head.currentMode;
  }
  std::optional<std::size_t> chosen;
  for (std::size_t index = 0; index < head.modes.size(); ++index) {
    if (!fits(index)) continue;
    const HeadMode& mode = head.modes[index];
    if (!chosen) {
      chosen = index;
      continue;
    }
    const HeadMode& best = head.modes[*chosen];
    // Preference outweighs speed: a preferred 60000 mode beats a plain 144000 one. Between equals
    // the earlier one stays.
    if (mode.preferred != best.preferred) {
      if (mode.preferred) chosen = index;
    } else if (mode.refreshMilliHertz > best.refreshMilliHertz) {
      chosen = index;
    }
  }
  return chosen;
}

}  // namespace orvelle::display_tool
