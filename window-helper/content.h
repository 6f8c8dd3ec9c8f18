#pragma once
// The content snapshot of a request and the target its windowId names.

#include <optional>
#include <variant>

#include <nlohmann/json.hpp>

#include "capture_reuse.h"
#include "desktop.h"
#include "failure.h"
#include "helper.h"

namespace orvelle::window_helper {

struct ContentOutcome {
  std::optional<Content> content;  // set exactly when failure is not
  std::optional<Failure> failure;
};

// Asks the desktop for the current content and waits at most helper.contentTimeout for it. With
// `early`, the desktop's look at its source follows in the same trip, into its slot.
ContentOutcome TakeContent(Helper& helper, const std::optional<EarlyLook>& early = std::nullopt);

// A display or a window of the snapshot, never both.
using Target = std::variant<DisplayInfo, WindowInfo>;

inline const Rect& TargetFrame(const Target& target) {
  return std::visit([](const auto& t) -> const Rect& { return t.frame; }, target);
}

// Displays first (all of them), then windows of layer 0, each in snapshot order. A windowId that
// is missing or not a string names nothing.
std::optional<Target> ResolveTarget(const Content& content, const nlohmann::json& params);

}  // namespace orvelle::window_helper
