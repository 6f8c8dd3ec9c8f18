#pragma once
// Pointer ownership (one viewer's press-and-drag at a time), coordinate mapping, the covering
// check and single mouse events.

#include <optional>

#include <nlohmann/json.hpp>

#include "content.h"
#include "desktop.h"
#include "failure.h"
#include "helper.h"

namespace orvelle::window_helper {

// How long a drag lives after its last press or move, and how often the main thread checks.
inline constexpr double kDragLifetime = 5.0;
inline constexpr double kExpiryTickInterval = 0.5;

// Ends the drag, if there is one and `owner` is null (any drag) or equal to its owner: the button
// goes up at the last point. `owner` is the request's owner value as given; one that is not a
// string matches no drag. Never fails.
void ReleasePointer(Helper& helper, const nlohmann::json* owner);

// Starts a drag of the request's `_pointerOwner` on the target at x, y: move there, press.
Status BeginPointer(Helper& helper, const Target& target, const nlohmann::json& params);

// Drags the held button to x, y. Any failure after the ownership check ends the drag.
Status ContinuePointer(Helper& helper, const nlohmann::json& params);

// The expiry tick, on the main thread: ends a drag whose deadline has passed.
void ExpirePointer(Helper& helper);

// Whether a drag is held by someone other than the request's `_pointerOwner`.
bool DragHeldByAnother(Helper& helper, const nlohmann::json& params);

// Normalised x, y (0 to 1 over the frame, both edges included) mapped onto the frame in global
// points; nothing when either is missing, not a number, not finite or out of range.
std::optional<Point> MapPoint(const Rect& frame, const nlohmann::json& params, const char* xName,
                              const char* yName);
std::optional<Point> WindowPoint(const WindowInfo& window, const nlohmann::json& params,
                                 const char* xName = "x", const char* yName = "y");
std::optional<Point> DisplayPoint(const DisplayInfo& display, const nlohmann::json& params,
                                  const char* xName = "x", const char* yName = "y");
std::optional<Point> TargetPoint(const Target& target, const nlohmann::json& params,
                                 const char* xName = "x", const char* yName = "y");
// x, y mapped into the frame the drag's target had at pointerDown. Caller holds the lock.
std::optional<Point> PointerPoint(const PointerState& pointer, const nlohmann::json& params);

// Whether the window is the topmost ordinary window at the point; a point outside every window
// counts as covered.
bool VerifyPoint(Desktop& desktop, const WindowInfo& window, Point point);

void Mouse(Desktop& desktop, MouseEvent event, Point point);

}  // namespace orvelle::window_helper
