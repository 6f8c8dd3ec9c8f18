/*
 * Builds the JSON a viewer chooses from. Displays and windows become id and title pairs, with ids
 * from the same functions that target resolution compares against.
 */
#include "discovery.h"

#include <string>

#include "messages.h"
#include "target_id.h"

namespace orvelle::window_helper {
namespace {

// Windows this small are decorations or helpers, not something to choose.
constexpr double kSmallestListedSide = 20;

// Both sides must exceed the limit: 20 x 300 is left out, 21 x 21 is listed. Requiring an owner
// here is what lets Listing dereference it unchecked.
bool Listed(const WindowInfo& window) {
  return window.layer == 0 && window.frame.width > kSmallestListedSide &&
         window.frame.height > kSmallestListedSide && window.owner.has_value();
}

nlohmann::json Entry(std::string id, std::string title) {
  return {{"id", std::move(id)}, {"title", std::move(title)}};
}

}  // namespace

nlohmann::json PermissionReport(Desktop& desktop) {
  return {{"windows", nlohmann::json::array()},
          {"screenRecording", false},
          {"accessibility", desktop.accessibilityTrusted()},
          {"message", messages::kScreenRecordingAdvice}};
}

nlohmann::json Listing(Desktop& desktop, const Content& content) {
  nlohmann::json entries = nlohmann::json::array();
  // Counts positions, not identifiers: displays with ids 7 and 9 become Display 1 and Display 2.
  unsigned long number = 1;
  for (const DisplayInfo& display : content.displays)
    entries.push_back(
        Entry(DisplayTargetId(display.id), "Full desktop · Display " + std::to_string(number++)));
  for (const WindowInfo& window : content.windows) {
    if (!Listed(window)) continue;
    // The fallback makes the conditional yield a temporary string, which the const reference keeps
    // alive for this iteration. A name that is present but empty stays empty.
    const std::string& application = window.owner->name ? *window.owner->name : "Application";
    const std::string& title = window.title ? *window.title : "Untitled window";
    entries.push_back(
        Entry(WindowTargetId(window.id, window.owner->pid), application + " — " + title));
  }
  return {{"windows", std::move(entries)},
          {"screenRecording", true},
          {"accessibility", desktop.accessibilityTrusted()}};
}

}  // namespace orvelle::window_helper
