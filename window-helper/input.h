#pragma once
// The "input" method: pointer, keyboard, text and shortcut actions on a display or a window.

#include <nlohmann/json.hpp>

#include "content.h"
#include "failure.h"
#include "helper.h"

namespace orvelle::window_helper {

// Checks, focuses a window target, then acts (or only validates). The pointerMove and pointerUp
// actions never get here. `content` is the request's snapshot, which names the application that
// keys sent to a display reach.
Status Input(Helper& helper, const Content& content, const Target& target,
             const nlohmann::json& params);

// Pause lengths between events.
inline constexpr double kFocusSettleSeconds = 0.080;
inline constexpr double kDragStepSeconds = 0.015;
inline constexpr double kReleaseSettleSeconds = 0.040;
inline constexpr int kDragSteps = 12;
inline constexpr std::size_t kLongestText = 1000;  // UTF-16 units

}  // namespace orvelle::window_helper
