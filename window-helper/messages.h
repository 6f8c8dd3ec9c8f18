/*
 * Gives the helper's replies as compile-time views of string literals, grouped by the part of the
 * helper that answers with them. The functions in pointer.cpp pass the pointer ownership texts to
 * Error, one text for each check that can refuse a press or a drag move. Rewording an entry
 * changes what callers see.
 */
#pragma once
// The helper's fixed sentences. Callers match them word for word.

#include <string_view>

namespace orvelle::window_helper::messages {

// Requests and routing.
inline constexpr std::string_view kInvalidRequest = "Invalid request.";
inline constexpr std::string_view kScreenRecordingRequired =
    "Screen Recording permission is required on the M4.";
inline constexpr std::string_view kDiscoveryTimedOut = "Window discovery timed out.";
inline constexpr std::string_view kTargetUnavailable =
    "Selected window is no longer available. Refresh the list.";
inline constexpr std::string_view kUnsupportedOperation = "Unsupported operation.";

// Discovery.
inline constexpr std::string_view kScreenRecordingAdvice =
    "On the M4, allow Orvelle Remote Control Helper in Screen & System Audio Recording, then "
    "restart the helper.";

// Capture.
inline constexpr std::string_view kCaptureDimensions = "Capture dimensions are unsupported.";
inline constexpr std::string_view kCaptureTimedOut = "Capture timed out.";
inline constexpr std::string_view kFrameTooLarge =
    "This image exceeds the frame size limit. Select a smaller application window.";
inline constexpr std::string_view kCaptureFailed = "Could not capture the selected window.";

// Pointer ownership.
inline constexpr std::string_view kMissingOwner = "Missing pointer owner.";
// BeginPointer answers this while a drag with a different owner is held. The same owner pressing
// again replaces its own drag instead.
inline constexpr std::string_view kAnotherViewerDragging = "Another viewer is dragging.";
// Answered to a move when no drag is held, or its owner or windowId differs from the press. A drag
// that is held goes on undisturbed.
inline constexpr std::string_view kDragExpired =
    "Drag expired or belongs to another viewer. Release and press again.";
inline constexpr std::string_view kAccessibilityRequired = "Accessibility permission is required.";
// Either coordinate is missing, a string, not finite or outside 0 to 1.
inline constexpr std::string_view kInvalidPosition = "Invalid pointer position.";
inline constexpr std::string_view kFocusChanged = "Application focus changed.";
// Also the answer when the point lies on the target's own title bar or border, or on no listed
// window.
inline constexpr std::string_view kCovered =
    "Another window covers this position. Move it aside on the Mac first.";

// Input.
inline constexpr std::string_view kDesktopAccessibility =
    "Enable Accessibility for Orvelle Remote Control Helper to control the desktop.";
inline constexpr std::string_view kApplicationAccessibility =
    "Enable Accessibility for Orvelle Remote Control Helper on the M4 to control applications.";
inline constexpr std::string_view kWindowNotExposed =
    "This application does not expose the selected window for control.";
inline constexpr std::string_view kNoFocus = "The selected application could not receive focus.";
// The upper limit matches kLongestText in input.h, which counts UTF-16 units; change both
// together.
inline constexpr std::string_view kTextLength = "Send between 1 and 1000 characters.";
inline constexpr std::string_view kUnsupportedKey = "Unsupported key.";
inline constexpr std::string_view kUnsupportedInput = "Unsupported input.";
inline constexpr std::string_view kLayoutCannotShortcut =
    "The active keyboard layout cannot produce this shortcut.";
inline constexpr std::string_view kScreenshotNeedsDesktop =
    "Use Full desktop for remote screenshot tools.";

}  // namespace orvelle::window_helper::messages
