/*
 * Turns press, move and expiry requests into mouse events, with at most one drag at a time
 * recorded in the helper's PointerState. BeginPointer stores the owner, target, bounds and
 * deadline; ContinuePointer checks each move against them and renews the deadline; ReleasePointer
 * posts the button-up and clears the owner. They run under pointer.lock and call ReleasePointer
 * while holding it, so the lock must let the same thread in again. Positions arrive as fractions
 * of the target's frame and are mapped to desktop points by MapPoint.
 */
#include "pointer.h"

#include <cmath>
#include <mutex>

#include "messages.h"
#include "params.h"

namespace orvelle::window_helper {
namespace {

using Hold = std::lock_guard<PointerLock>;

// A null owner matches whoever holds the drag, and a value that is not a string matches nobody.
// PointerOwner must be set, since it is dereferenced here.
bool OwnerMatches(const PointerState& pointer, const nlohmann::json* owner) {
  return owner == nullptr ||
         (owner->is_string() && owner->get_ref<const std::string&>() == *pointer.PointerOwner);
}

bool IsDragOf(const PointerState& pointer, const nlohmann::json& params) {
  return pointer.PointerOwner && StringEquals(params, "_pointerOwner", *pointer.PointerOwner);
}

// Ends the current drag, whoever holds it. Caller holds the lock.
void EndDrag(Helper& helper) {
  // Needs a current drag. The owner is copied because ReleasePointer resets the original.
  nlohmann::json owner = *helper.pointer.PointerOwner;
  ReleasePointer(helper, &owner);
}

std::optional<double> UnitCoordinate(const nlohmann::json& params, const char* name) {
  std::optional<double> value = ReadCoordinate(params, name);
  // The finite test is needed for NaN, which would pass both range comparisons.
  if (!value || !std::isfinite(*value) || *value < 0 || *value > 1) return std::nullopt;
  return value;
}

// Left and top edges inside, right and bottom edges outside.
bool Contains(const Rect& r, Point point) {
  return point.x >= r.x && point.x < r.x + r.width && point.y >= r.y && point.y < r.y + r.height;
}

}  // namespace

void ReleasePointer(Helper& helper, const nlohmann::json* owner) {
  PointerState& pointer = helper.pointer;
  Hold hold(pointer.lock);
  if (!pointer.PointerOwner || !OwnerMatches(pointer, owner)) return;
  // The button goes up at the last position posted. With no drag held this is not reached, so a
  // repeated release posts nothing.
  Mouse(helper.desktop, MouseEvent::kLeftUp, pointer.PointerLast);
  pointer.PointerOwner.reset();
  pointer.PointerTarget.clear();
  pointer.PointerWindow.reset();
}

Status BeginPointer(Helper& helper, const Target& target, const nlohmann::json& params) {
  PointerState& pointer = helper.pointer;
  Hold hold(pointer.lock);
  const std::string* owner = ReadString(params, "_pointerOwner");
  if (owner == nullptr || owner->empty()) return Error(messages::kMissingOwner);
  if (pointer.PointerOwner && *pointer.PointerOwner != *owner)
    return Error(messages::kAnotherViewerDragging);
  const nlohmann::json ownerValue = *owner;
  // Ends this owner's earlier drag first, so its button-up precedes the new button-down. It
  // happens before the position is checked, so a refused press still ends the old drag.
  ReleasePointer(helper, &ownerValue);

  // Must be set before PointerPoint, which maps against it. Moves keep using this frame even if
  // the window has moved since the press.
  pointer.PointerBounds = TargetFrame(target);
  std::optional<Point> point = PointerPoint(pointer, params);
  if (!point) return Error(messages::kInvalidPosition);
  const WindowInfo* window = std::get_if<WindowInfo>(&target);
  if (window != nullptr && !VerifyPoint(helper.desktop, *window, *point))
    return Error(messages::kCovered);

  // The drag is recorded only after every check has passed; a refused press leaves no owner
  // behind.
  pointer.PointerOwner = *owner;
  const std::string* windowId = ReadString(params, "windowId");
  pointer.PointerTarget = windowId != nullptr ? *windowId : std::string();
  pointer.PointerWindow = window != nullptr ? std::optional<WindowInfo>(*window) : std::nullopt;
  pointer.PointerLast = *point;
  pointer.PointerDeadline = helper.desktop.uptime() + kDragLifetime;
  // Brings the pointer to the spot before the button goes down there.
  Mouse(helper.desktop, MouseEvent::kMoved, *point);
  Mouse(helper.desktop, MouseEvent::kLeftDown, *point);
  return std::nullopt;
}

Status ContinuePointer(Helper& helper, const nlohmann::json& params) {
  // Asked before the lock: the main thread may be waiting for the lock in its expiry tick.
  std::optional<std::int32_t> frontmost;
  helper.mainThread.runAndWait([&] { frontmost = helper.desktop.frontmostApplication(); });

  PointerState& pointer = helper.pointer;
  Hold hold(pointer.lock);
  // Returns without EndDrag, because the drag that is held may belong to someone else. The
  // failures below concern the caller's own drag and do end it, so the button is not left down.
  if (!IsDragOf(pointer, params) || !StringEquals(params, "windowId", pointer.PointerTarget))
    return Error(messages::kDragExpired);
  if (!helper.desktop.accessibilityTrusted()) {
    EndDrag(helper);
    return Error(messages::kAccessibilityRequired);
  }
  std::optional<Point> point = PointerPoint(pointer, params);
  if (!point) {
    EndDrag(helper);
    return Error(messages::kInvalidPosition);
  }
  // A drag on a display has no window, so the focus and cover checks are skipped for it.
  if (pointer.PointerWindow) {
    // Without a known owner there is no process to compare with the frontmost one, so the drag
    // ends.
    if (!pointer.PointerWindow->owner || frontmost != pointer.PointerWindow->owner->pid) {
      EndDrag(helper);
      return Error(messages::kFocusChanged);
    }
    if (!VerifyPoint(helper.desktop, *pointer.PointerWindow, *point)) {
      EndDrag(helper);
      return Error(messages::kCovered);
    }
  }
  // Stored so that a later release happens here. A refused move leaves the previous position in
  // place, and the button goes up there.
  pointer.PointerLast = *point;
  pointer.PointerDeadline = helper.desktop.uptime() + kDragLifetime;
  Mouse(helper.desktop, MouseEvent::kLeftDragged, *point);
  return std::nullopt;
}

void ExpirePointer(Helper& helper) {
  Hold hold(helper.pointer.lock);
  // Passes no owner, so the drag ends whoever holds it. Checking and releasing under one lock
  // keeps a move from renewing the deadline in between.
  if (helper.pointer.PointerOwner && helper.desktop.uptime() > helper.pointer.PointerDeadline)
    ReleasePointer(helper, nullptr);
}

bool DragHeldByAnother(Helper& helper, const nlohmann::json& params) {
  Hold hold(helper.pointer.lock);
  // A request without a string _pointerOwner counts as another's whenever a drag is held.
  return helper.pointer.PointerOwner && !IsDragOf(helper.pointer, params);
}

std::optional<Point> MapPoint(const Rect& frame, const nlohmann::json& params, const char* xName,
                              const char* yName) {
  std::optional<double> x = UnitCoordinate(params, xName);
  std::optional<double> y = UnitCoordinate(params, yName);
  // Both coordinates must be valid. With frame.x 100 and width 800, 0 maps to 100, 0.5 to 499.5
  // and 1 to 899, which Contains still accepts because the far edge is 900.
  if (!x || !y) return std::nullopt;
  // 1 is the last point inside the far edge, hence width - 1.
  return Point{std::fma(*x, frame.width - 1, frame.x), std::fma(*y, frame.height - 1, frame.y)};
}

std::optional<Point> WindowPoint(const WindowInfo& window, const nlohmann::json& params,
                                 const char* xName, const char* yName) {
  return MapPoint(window.frame, params, xName, yName);
}

std::optional<Point> DisplayPoint(const DisplayInfo& display, const nlohmann::json& params,
                                  const char* xName, const char* yName) {
  return MapPoint(display.frame, params, xName, yName);
}

std::optional<Point> TargetPoint(const Target& target, const nlohmann::json& params,
                                 const char* xName, const char* yName) {
  return MapPoint(TargetFrame(target), params, xName, yName);
}

std::optional<Point> PointerPoint(const PointerState& pointer, const nlohmann::json& params) {
  return MapPoint(pointer.PointerBounds, params, "x", "y");
}

// The first layer 0 window whose frame contains the point decides the answer, so this relies on
// onScreenWindows listing windows front to back.
bool VerifyPoint(Desktop& desktop, const WindowInfo& window, Point point) {
  for (const ListedWindow& listed : desktop.onScreenWindows()) {
    // Windows on other layers, or without known bounds, are passed over and never count as
    // covering the point.
    if (listed.layer != 0 || !listed.bounds) continue;
    // The whole frame covers what lies behind it; on the target, its own title bar and borders
    // are not the target (a press there would move or resize it).
    if (Contains(*listed.bounds, point))
      return listed.id == window.id && (!listed.content || Contains(*listed.content, point));
  }
  // No listed window contains the point, so the target is not there either.
  return false;
}

void Mouse(Desktop& desktop, MouseEvent event, Point point) { desktop.postMouse(event, point); }

}  // namespace orvelle::window_helper
