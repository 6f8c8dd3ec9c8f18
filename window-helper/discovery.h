#pragma once
// The "windows" method: what a viewer can choose to watch or control.

#include <nlohmann/json.hpp>

#include "desktop.h"

namespace orvelle::window_helper {

// The result when Screen Recording is not allowed: no entries, and what to enable.
nlohmann::json PermissionReport(Desktop& desktop);

// Every display as "Full desktop", then every ordinary application window of a useful size, in
// snapshot order.
nlohmann::json Listing(Desktop& desktop, const Content& content);

}  // namespace orvelle::window_helper
