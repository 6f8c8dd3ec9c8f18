/*
 * Answers two kinds of display request through DisplayPlatform: the size of a target, and a walk
 * over the active displays. Geometry looks up the parsed target among displays or on-screen
 * windows and replies with a zero size when it finds none. DisplayWalk serves two jobs with one
 * loop: given resolutionParams, it returns from inside the loop once the wanted mode is met;
 * without them, it gathers the entries and returns them at the end.
 */
#include <cmath>
#include <set>
#include <utility>

#include "methods.h"
#include "target_id.h"

namespace orvelle::display_tool {

namespace {

constexpr std::size_t kMaxDisplays = 32;
constexpr std::size_t kMinModeWidth = 640;
constexpr std::size_t kMinModeHeight = 480;

// Whole numbers are written without a fraction, as a caller expects of pixel sizes.
nlohmann::json Measure(double value) {
  double whole;
  // Below 2^53 a double holds whole numbers exactly and the cast cannot overflow. So 1440.0
  // becomes 1440, while 1440.5, infinity and NaN stay doubles.
  if (std::modf(value, &whole) == 0.0 && std::fabs(whole) < 0x1p53) {
    return static_cast<std::int64_t>(whole);
  }
  return value;
}

nlohmann::json SourceSize(const Rect& bounds) {
  return {{"sourceWidth", Measure(bounds.width)}, {"sourceHeight", Measure(bounds.height)}};
}

}  // namespace

nlohmann::json Geometry(const nlohmann::json& params, DisplayPlatform& displays) {
  const std::string* windowId = StringParam(params, "windowId");
  ParsedTarget target = ParseTargetId(windowId ? std::string_view(*windowId) : std::string_view());
  if (target.isDisplay) return SourceSize(displays.displayBounds(target.number).value_or(Rect{}));
  for (const auto& window : displays.onScreenWindows()) {
    if (window.number == target.number) return SourceSize(window.bounds);
  }
  return SourceSize(Rect{});
}

nlohmann::json DisplayWalk(const nlohmann::json* resolutionParams, DisplayPlatform& displays) {
  auto active = displays.activeDisplays();
  if (!active) return ErrorReply("Could not list active displays.");
  // Displays past the 32nd are neither listed nor matched against a wanted id.
  if (active->size() > kMaxDisplays) active->resize(kMaxDisplays);
  // Ids are compared as strings, so a number sent for either never matches.
  const std::string* wantedDisplay =
      resolutionParams ? StringParam(*resolutionParams, "displayId") : nullptr;
  const std::string* wantedMode =
      resolutionParams ? StringParam(*resolutionParams, "modeId") : nullptr;

  nlohmann::json entries = nlohmann::json::array();
  std::size_t position = 0;
  for (std::uint32_t display : *active) {
    ++position;
    std::string id = std::to_string(display);
    auto current = displays.currentMode(display);
    bool asked = wantedDisplay && *wantedDisplay == id && wantedMode;
    nlohmann::json modes = nlohmann::json::array();
    std::set<std::pair<std::size_t, std::size_t>> seen;
    for (const auto& mode : displays.allModes(display)) {
      std::string modeId = std::to_string(mode.id);
      // Matched ahead of the size, desktop and duplicate checks, which therefore limit the list
      // but not what can be applied by id.
      if (asked && *wantedMode == modeId) {
        int error = displays.setMode(display, mode.id);
        if (error != 0) {
          return ErrorReply("macOS could not apply this resolution (" + std::to_string(error) +
                            ").");
        }
        return {{"width", mode.width}, {"height", mode.height}};
      }
      if (mode.width < kMinModeWidth || mode.height < kMinModeHeight || !mode.usableForDesktop) {
        continue;
      }
      // The first mode of each size wins: if ids 5 and 9 are both 1920 x 1080, only 5 is listed.
      if (!seen.insert({mode.width, mode.height}).second) continue;
      // Compared by size rather than id, so the entry is marked even when the display runs in a
      // skipped duplicate.
      bool isCurrent = current && current->width == mode.width && current->height == mode.height;
      modes.push_back({{"id", std::move(modeId)},
                       {"width", mode.width},
                       {"height", mode.height},
                       {"current", isCurrent ? 1 : 0}});
    }
    entries.push_back({{"id", std::move(id)},
                       {"title", "Display " + std::to_string(position)},
                       {"width", current ? current->width : 0},
                       {"height", current ? current->height : 0},
                       {"modes", std::move(modes)}});
  }
  // With params given, getting here means no pair of display and mode matched, so the gathered
  // entries are dropped.
  if (resolutionParams) {
    return ErrorReply("Select an available display and resolution. Refresh if a monitor changed.");
  }
  return {{"displays", std::move(entries)},
          {"message",
           "Only macOS-supported resolutions are listed. A headless Mac may need a virtual display "
           "or HDMI display emulator for larger sizes."}};
}

}  // namespace orvelle::display_tool
