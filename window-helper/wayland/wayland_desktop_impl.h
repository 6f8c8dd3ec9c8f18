#pragma once
// The Wayland desktop's class, shared by the files that implement it: wayland_desktop.cpp
// (connection, permissions, the toplevel list), wayland_windows.cpp (displays, windows, focus),
// wayland_capture.cpp (pictures) and wayland_input.cpp (pointer and keyboard). Wayland headers:
// include only in wayland/.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wayland/shm_buffer.h"
#include "wayland/wayland_connection.h"
#include "wayland_keyboard.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace orvelle::window_helper::wayland {

// A toplevel as the compositor's toplevel list tells it.
struct Toplevel {
  zwlr_foreign_toplevel_handle_v1* handle = nullptr;
  std::string title;
  std::string appId;
  bool minimized = false;
  bool closed = false;
};

// An application window: a toplevel with what sway's IPC adds (its identifier, process and
// rectangle), front to back.
struct Window {
  const Toplevel* toplevel = nullptr;  // none: sway lists it, the toplevel list does not (yet)
  std::uint32_t id = 0;
  std::optional<std::int32_t> pid;
  std::string title;
  std::string appId;
  Rect bounds;   // with the decorations
  Rect content;  // the client's own area
  bool onScreen = false;
  bool focused = false;
};

class WaylandDesktop final : public Desktop {
 public:
  explicit WaylandDesktop(std::unique_ptr<orvelle::wayland::Connection> connection);
  ~WaylandDesktop() override;
  WaylandDesktop(const WaylandDesktop&) = delete;
  WaylandDesktop& operator=(const WaylandDesktop&) = delete;

  // Whether the compositor offers everything the helper needs.
  bool complete() const;

  // --- wayland_desktop.cpp ---
  bool screenRecordingAllowed() override;
  bool accessibilityTrusted() override;
  void requestPermissions() override;

  // --- wayland_windows.cpp ---
  void requestContent(ContentCompletion done) override;
  std::vector<ListedWindow> onScreenWindows() override;
  std::optional<std::int32_t> frontmostApplication() override;
  void activateApplication(std::int32_t pid) override;
  std::vector<ApplicationWindow> applicationWindows(std::int32_t pid) override;
  void raiseAndFocusWindow(std::int32_t pid, std::uint64_t window) override;
  std::optional<std::uint64_t> focusedWindow(std::int32_t pid) override;
  // A Wayland toplevel has no way to decline the keyboard focus.
  bool declinesFocus(std::uint64_t) override { return false; }

  // --- wayland_capture.cpp ---
  float pointPixelScale(const CaptureSource& source) override;
  void capture(const CaptureSource& source, const CaptureConfiguration& configuration,
               CaptureCompletion done) override;
  std::optional<SourceLook> look(const CaptureSource& source, bool withPointer) override;

  // --- wayland_input.cpp ---
  void postMouse(MouseEvent event, Point at) override;
  void postScroll(Point at, int lines) override;
  std::optional<LayoutKey> findLetterKey(char letter) override;
  void pressKey(Key key, Modifiers modifiers, KeyDestination destination) override;
  void typeText(std::u16string_view units, KeyDestination destination) override;

  // Called by the toplevel listeners.
  void addToplevel(zwlr_foreign_toplevel_handle_v1* handle);

 private:
  bool connected() const { return connection_->connected(); }
  std::string unavailable() const;

  // --- wayland_windows.cpp --- (callers hold mutex_)
  // The application windows front to back, after a round trip that brings the toplevel list up
  // to date; empty when the compositor does not tell where windows are.
  std::vector<Window> readWindows();
  // The display that holds the point (the first one when none does).
  const orvelle::wayland::Output* outputAt(double x, double y) const;
  // Focuses and raises the window; false when the compositor refused.
  bool activate(const Window& window);

  // --- wayland_capture.cpp --- (callers hold captureMutex_ and mutex_)
  std::optional<std::string> copyFrame(zwlr_screencopy_frame_v1* frame, ImageView& image);

  // --- wayland_input.cpp --- (callers hold mutex_)
  // Creates the virtual devices once, and waits until the compositor has announced them.
  bool prepareInput();
  void movePointer(Point at);
  void key(std::uint32_t code, bool down);
  std::uint32_t now() const;

  std::mutex mutex_;  // every use of the connection: the logic calls in from two threads
  std::unique_ptr<orvelle::wayland::Connection> connection_;
  zwlr_screencopy_manager_v1* screencopy_ = nullptr;
  zwlr_foreign_toplevel_manager_v1* toplevelManager_ = nullptr;
  zwlr_virtual_pointer_manager_v1* pointerManager_ = nullptr;
  zwp_virtual_keyboard_manager_v1* keyboardManager_ = nullptr;
  std::vector<std::unique_ptr<Toplevel>> toplevels_;
  std::optional<std::string> swaySocket_;

  // Captures land here and stay until the next one; held until the completion returns.
  std::mutex captureMutex_;
  orvelle::wayland::ShmBuffer frameBuffer_;
  std::vector<std::uint8_t> converted_;
  std::vector<std::uint8_t> scaled_;

  // Input devices, kept for the helper's life (the compositor drops events sent to a device it
  // has not announced yet).
  zwlr_virtual_pointer_v1* pointer_ = nullptr;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
  std::unique_ptr<KeyboardMap> keymap_;
};

}  // namespace orvelle::window_helper::wayland
