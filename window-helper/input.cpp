/*
 * Carries out one input request, from a click or drag to typed text and shortcuts, on a window or
 * a whole display. A request passes the accessibility check, then for a window target the focus
 * step, and only then is its action name matched and the input sent through the desktop.
 * PointerAction also tests that a point is free before it posts there. Activating an application
 * and asking for the frontmost one are run on the main thread and waited for. Failures come back
 * as a Status carrying the message for the caller.
 */
#include "input.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "messages.h"
#include "params.h"
#include "pointer.h"
#include "shortcuts.h"
#include "utf16.h"

namespace orvelle::window_helper {
namespace {

// Within this many points an accessibility window counts as the listed one.
constexpr double kFrameTolerance = 4;
// A request's delta counts steps: 2 steps post 6 lines, and the limit of 5 steps caps one request
// at 15.
constexpr double kLinesPerScrollStep = 3;
constexpr double kLargestScrollSteps = 5;

bool Near(double a, double b) { return std::fabs(a - b) < kFrameTolerance; }

std::int32_t OwnerPid(const WindowInfo& window) { return window.owner ? window.owner->pid : 0; }

// Leaves out pointerDown, which Act hands to BeginPointer instead of PointerAction.
bool IsPointerAction(std::string_view action) {
  return action == "move" || action == "click" || action == "rightClick" || action == "drag" ||
         action == "scroll";
}

// Pointer input, which needs no keyboard focus.
bool IsPointerOnly(const nlohmann::json& params) {
  const std::string* action = ReadString(params, "action");
  return action != nullptr && (IsPointerAction(*action) || *action == "pointerDown");
}

// Brings the window's application to the front, raises and focuses the window, and checks that
// both took effect. For pointer input a window that declines the keyboard focus needs only the
// raise: the point check that follows makes sure it is on top where the pointer acts.
Status FocusWindow(Helper& helper, const WindowInfo& window, bool pointerOnly) {
  // The accessibility window is found before anything is activated or raised, so a request that
  // finds none leaves the desktop as it was.
  Desktop& desktop = helper.desktop;
  const std::int32_t pid = OwnerPid(window);
  std::optional<std::uint64_t> element;
  const std::vector<ApplicationWindow> candidates = desktop.applicationWindows(pid);
  // The window itself where the platform names it: two windows of one application may share a
  // frame. Else the first of the application's windows with the target's frame.
  for (const ApplicationWindow& candidate : candidates) {
    if (candidate.windowId == window.id) {
      element = candidate.handle;
      break;
    }
  }
  for (const ApplicationWindow& candidate : candidates) {
    if (element) break;
    if (!candidate.position || !candidate.size) continue;
    // All four must match: with the target at x = 100, a candidate at 103 is near and one at 104
    // is not, as the limit is exclusive.
    if (Near(candidate.position->x, window.frame.x) &&
        Near(candidate.position->y, window.frame.y) &&
        Near(candidate.size->width, window.frame.width) &&
        Near(candidate.size->height, window.frame.height)) {
      element = candidate.handle;
      break;
    }
  }
  if (!element) return Error(messages::kWindowNotExposed);

  helper.mainThread.runAndWait([&] { desktop.activateApplication(pid); });
  desktop.raiseAndFocusWindow(pid, *element);
  // Gives the raise and the focus change time to take effect before they are read back.
  desktop.pause(kFocusSettleSeconds);
  const std::optional<std::uint64_t> focused = desktop.focusedWindow(pid);
  std::optional<std::int32_t> frontmost;
  helper.mainThread.runAndWait([&] { frontmost = desktop.frontmostApplication(); });
  // Both are needed: the application can be in front with another of its windows focused.
  // `element` is set by now, so an empty `focused` cannot match.
  if (focused == element && frontmost == pid) return std::nullopt;
  if (pointerOnly && desktop.declinesFocus(*element)) return std::nullopt;
  return Error(messages::kNoFocus);
}

Status Shortcut(Helper& helper, const Chord& chord, bool screenshot, const Target& target,
                KeyDestination destination) {
  Key key = NamedKey::kReturn;
  if (const char* letter = std::get_if<char>(&chord.key)) {
    // A letter's key depends on the keyboard layout, and the lookup may find none; named keys need
    // no lookup.
    std::optional<LayoutKey> found = helper.desktop.findLetterKey(*letter);
    if (!found) return Error(messages::kLayoutCannotShortcut);
    key = *found;
  } else {
    key = std::get<NamedKey>(chord.key);
  }
  if (screenshot && !std::holds_alternative<DisplayInfo>(target))
    return Error(messages::kScreenshotNeedsDesktop);
  helper.desktop.pressKey(key, chord.modifiers, destination);
  return std::nullopt;
}

Status typeText(Helper& helper, const nlohmann::json& params, KeyDestination destination) {
  const std::string* text = ReadString(params, "text");
  if (text == nullptr) return Error(messages::kTextLength);
  const std::u16string units = Utf16Units(*text);
  // Length is counted in UTF-16 units, so a character outside the basic plane, such as many emoji,
  // counts as two.
  if (units.empty() || units.size() > kLongestText) return Error(messages::kTextLength);
  helper.desktop.typeText(units, destination);
  return std::nullopt;
}

Status PressNamedKey(Helper& helper, const nlohmann::json& params, KeyDestination destination) {
  const std::string* name = ReadString(params, "key");
  std::optional<NamedKey> key = name != nullptr ? KeyNamed(*name) : std::nullopt;
  if (!key) return Error(messages::kUnsupportedKey);
  helper.desktop.pressKey(*key, Modifiers{}, destination);
  return std::nullopt;
}

// Whether a point may receive pointer input: on a window target only where it is on top.
bool Free(Helper& helper, const Target& target, Point point) {
  const WindowInfo* window = std::get_if<WindowInfo>(&target);
  return window == nullptr || VerifyPoint(helper.desktop, *window, point);
}

Status PointerAction(Helper& helper, const Target& target, std::string_view action,
                     const nlohmann::json& params) {
  Desktop& desktop = helper.desktop;
  std::optional<Point> start = TargetPoint(target, params);
  if (!start) return Error(messages::kInvalidPosition);
  // Tested before any event, so a covered start gets neither a move nor a press.
  if (!Free(helper, target, *start)) return Error(messages::kCovered);

  if (action == "move") {
    Mouse(desktop, MouseEvent::kMoved, *start);
    return std::nullopt;
  }
  if (action == "scroll") {
    Mouse(desktop, MouseEvent::kMoved, *start);
    // A missing delta counts as 0. A delta of -8 is held to -5 steps and posted as -15 lines.
    const double steps = std::clamp(ReadWholeNumber(params, "delta").value_or(0),
                                    -kLargestScrollSteps, kLargestScrollSteps);
    desktop.postScroll(*start, static_cast<int>(steps * kLinesPerScrollStep));
    return std::nullopt;
  }

  const bool drag = action == "drag";
  std::optional<Point> end;
  if (drag) {
    // Read before the button goes down, so that an invalid end leaves no button pressed.
    end = TargetPoint(target, params, "endX", "endY");
    if (!end) return Error(messages::kInvalidPosition);
  }
  const bool right = action == "rightClick";
  Mouse(desktop, right ? MouseEvent::kRightDown : MouseEvent::kLeftDown, *start);
  // The last point reached: the start for a click, or for a drag refused at its first step.
  Point release = *start;
  Status refused;
  if (drag) {
    for (int i = 1; i <= kDragSteps; ++i) {
      // Even steps along the straight line. i starts at 1, as the press was at the start, and the
      // last step is the end itself; halfway from 100 to 200 gives 150.
      const Point step{start->x + (end->x - start->x) * i / kDragSteps,
                       start->y + (end->y - start->y) * i / kDragSteps};
      // Leaves the loop rather than the function: the button is down and must still be released,
      // at the last point that was free.
      if (!Free(helper, target, step)) {
        refused = Error(messages::kCovered);
        break;
      }
      Mouse(desktop, MouseEvent::kLeftDragged, step);
      release = step;
      desktop.pause(kDragStepSeconds);
    }
  }
  Mouse(desktop, right ? MouseEvent::kRightUp : MouseEvent::kLeftUp, release);
  desktop.pause(kReleaseSettleSeconds);
  return refused;
}

// How the window that an editing shortcut reaches takes it: a window target's own application,
// or for a display the frontmost application, by its frontmost window in the snapshot.
EditingKeys EditingKeysFor(Helper& helper, const Content& content, const Target& target) {
  if (const WindowInfo* window = std::get_if<WindowInfo>(&target)) {
    return window->owner ? EditingKeysOf(window->owner->name) : EditingKeys::kApplication;
  }
  std::optional<std::int32_t> frontmost;
  helper.mainThread.runAndWait([&] { frontmost = helper.desktop.frontmostApplication(); });
  // The first match decides. Without a frontmost application, or with none of its windows in the
  // snapshot, the default below applies.
  for (const WindowInfo& window : content.windows) {
    if (frontmost && window.owner && window.owner->pid == *frontmost) {
      return EditingKeysOf(window.owner->name);
    }
  }
  return EditingKeys::kApplication;
}

// What both targets do once their checks have passed. The order of the tests is fixed.
Status Act(Helper& helper, const Content& content, const Target& target,
           const nlohmann::json& params, KeyDestination destination) {
  const std::string* name = ReadString(params, "action");
  const std::string_view action = name != nullptr ? std::string_view(*name) : std::string_view();
  const bool display = std::holds_alternative<DisplayInfo>(target);
  if (name == nullptr) return Error(messages::kUnsupportedInput);
  if (action == "switchApp") {
    if (!display) return Error(messages::kUnsupportedInput);
    const Chord chord = SwitcherChord(ReadFlag(params, "shift"));
    helper.desktop.pressKey(std::get<NamedKey>(chord.key), chord.modifiers, destination);
    return std::nullopt;
  }
  if (action == "pointerDown") return BeginPointer(helper, target, params);
  // The lookup may have to wait for the main thread, so it is made only for editing shortcuts.
  const EditingKeys keys = IsEditingShortcut(action) ? EditingKeysFor(helper, content, target)
                                                     : EditingKeys::kApplication;
  // An action that gives no chord falls through to the tests below.
  if (std::optional<Chord> chord = ShortcutChord(action, ReadFlag(params, "toClipboard"), keys))
    return Shortcut(helper, *chord, IsScreenshotAction(action), target, destination);
  if (action == "text") return typeText(helper, params, destination);
  if (action == "key") return PressNamedKey(helper, params, destination);
  if (IsPointerAction(action)) return PointerAction(helper, target, action, params);
  return Error(messages::kUnsupportedInput);
}

}  // namespace

Status Input(Helper& helper, const Content& content, const Target& target,
             const nlohmann::json& params) {
  const WindowInfo* window = std::get_if<WindowInfo>(&target);
  if (!helper.desktop.accessibilityTrusted())
    return Error(window != nullptr ? messages::kApplicationAccessibility
                                   : messages::kDesktopAccessibility);
  KeyDestination destination;
  if (window != nullptr) {
    // Comes before validateOnly, so a validation also brings the window to the front and reports a
    // focus failure.
    if (Status status = FocusWindow(helper, *window, IsPointerOnly(params))) return status;
    destination.process = OwnerPid(*window);
  }
  // Ends before Act, so the action's own parameters are not checked and no input is sent.
  if (ReadFlag(params, "validateOnly")) return std::nullopt;
  return Act(helper, content, target, params, destination);
}

}  // namespace orvelle::window_helper
