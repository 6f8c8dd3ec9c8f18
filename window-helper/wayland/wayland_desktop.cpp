/*
 * Connects to the Wayland compositor, binds the protocols that listing, capture and input depend
 * on, and keeps a record of the open windows. The compositor announces each window through the
 * manager's listener, which hands it to addToplevel; from then on the window's own callbacks
 * update its record whenever events are dispatched. MakeWaylandDesktop gives out a desktop only if
 * every needed protocol is there, and otherwise returns null. The listeners hold plain pointers to
 * the desktop and its records, so both must stay at their addresses as long as events can arrive.
 */
#include "wayland_desktop.h"

#include <algorithm>
#include <cstring>

#include "wayland/sway_ipc.h"
#include "wayland_desktop_impl.h"

namespace orvelle::window_helper {
namespace wayland {
namespace {

Toplevel& Of(void* data) { return *static_cast<Toplevel*>(data); }

void OnTitle(void* data, zwlr_foreign_toplevel_handle_v1*, const char* title) {
  Of(data).title = title;
}
void OnAppId(void* data, zwlr_foreign_toplevel_handle_v1*, const char* appId) {
  Of(data).appId = appId;
}
void OnOutputEnter(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
void OnOutputLeave(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
void OnState(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
  Toplevel& toplevel = Of(data);
  // Each event carries the full set of states, so the old value is cleared first; otherwise a
  // restored window would stay minimised.
  toplevel.minimized = false;
  const auto* state = static_cast<const std::uint32_t*>(states->data);
  // The array's size is in bytes: 8 bytes are two states.
  for (std::size_t i = 0; i < states->size / sizeof *state; ++i) {
    toplevel.minimized |= state[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MINIMIZED;
  }
}
void OnDone(void*, zwlr_foreign_toplevel_handle_v1*) {}
// Only marks the record. It is not freed here, since libwayland is still in the middle of
// dispatching to it.
void OnClosed(void* data, zwlr_foreign_toplevel_handle_v1*) { Of(data).closed = true; }
void OnParent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

// Positional, in the order of the protocol's events. Events of no interest still need a function,
// as libwayland aborts on an empty entry.
const zwlr_foreign_toplevel_handle_v1_listener kToplevelListener = {
    OnTitle, OnAppId, OnOutputEnter, OnOutputLeave, OnState, OnDone, OnClosed, OnParent};

void OnToplevel(void* data, zwlr_foreign_toplevel_manager_v1*,
                zwlr_foreign_toplevel_handle_v1* handle) {
  static_cast<WaylandDesktop*>(data)->addToplevel(handle);
}
void OnFinished(void*, zwlr_foreign_toplevel_manager_v1*) {}

const zwlr_foreign_toplevel_manager_v1_listener kManagerListener = {OnToplevel, OnFinished};

}  // namespace

WaylandDesktop::WaylandDesktop(std::unique_ptr<orvelle::wayland::Connection> connection)
    : connection_(std::move(connection)), swaySocket_(orvelle::wayland::SwaySocket()) {
  // Version 1 of screen copy: a frame's buffer is described at once, with no dmabuf offer to
  // wait for.
  screencopy_ = static_cast<zwlr_screencopy_manager_v1*>(
      connection_->bind(zwlr_screencopy_manager_v1_interface, 1));
  toplevelManager_ = static_cast<zwlr_foreign_toplevel_manager_v1*>(
      connection_->bind(zwlr_foreign_toplevel_manager_v1_interface, 3));
  pointerManager_ = static_cast<zwlr_virtual_pointer_manager_v1*>(
      connection_->bind(zwlr_virtual_pointer_manager_v1_interface, 2));
  keyboardManager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
      connection_->bind(zwp_virtual_keyboard_manager_v1_interface, 1));
  // The listener must be in place before the round trip below, during which the compositor
  // announces the windows that are already open.
  if (toplevelManager_ != nullptr) {
    zwlr_foreign_toplevel_manager_v1_add_listener(toplevelManager_, &kManagerListener, this);
  }
  connection_->roundtrip();
  // The input devices are made at once: clients take a moment to see a new device, and events
  // sent before that are lost.
  if (complete()) {
    // Only with every protocol bound, because a desktop that is not complete is discarded by
    // MakeWaylandDesktop.
    std::lock_guard lock(mutex_);
    prepareInput();
  }
}

WaylandDesktop::~WaylandDesktop() {
  std::lock_guard lock(mutex_);
  // Nothing may stay pressed when the helper ends.
  if (keyboard_ != nullptr) zwp_virtual_keyboard_v1_destroy(keyboard_);
  // Objects go before the managers they came from, and the connection, which is a member, is
  // closed only after this body.
  if (pointer_ != nullptr) zwlr_virtual_pointer_v1_destroy(pointer_);
  for (auto& toplevel : toplevels_) zwlr_foreign_toplevel_handle_v1_destroy(toplevel->handle);
  if (toplevelManager_ != nullptr) zwlr_foreign_toplevel_manager_v1_destroy(toplevelManager_);
  if (screencopy_ != nullptr) zwlr_screencopy_manager_v1_destroy(screencopy_);
  if (pointerManager_ != nullptr) zwlr_virtual_pointer_manager_v1_destroy(pointerManager_);
  if (keyboardManager_ != nullptr) zwp_virtual_keyboard_manager_v1_destroy(keyboardManager_);
  // The destroy requests are merely queued until now; the flush sends them before the connection
  // closes.
  wl_display_flush(connection_->display());
}

// A protocol that the compositor does not offer leaves its pointer null. A single gap is enough to
// make the desktop unusable.
bool WaylandDesktop::complete() const {
  return screencopy_ != nullptr && toplevelManager_ != nullptr && pointerManager_ != nullptr &&
         keyboardManager_ != nullptr && connection_->seat() != nullptr &&
         connection_->shm() != nullptr;
}

void WaylandDesktop::addToplevel(zwlr_foreign_toplevel_handle_v1* handle) {
  auto toplevel = std::make_unique<Toplevel>();
  toplevel->handle = handle;
  // The listener keeps the record's raw address. Each record is allocated on its own, so the
  // address stays valid when the vector grows.
  zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kToplevelListener, toplevel.get());
  toplevels_.push_back(std::move(toplevel));
}

std::string WaylandDesktop::unavailable() const {
  return "The connection to the Wayland compositor was lost.";
}

// Wayland has no such permissions: a compositor that offers the protocols grants them to every
// client. Without the connection the answer is yes as well, as on X11: the snapshot that follows
// says what is wrong.
bool WaylandDesktop::screenRecordingAllowed() { return true; }

bool WaylandDesktop::accessibilityTrusted() { return true; }

void WaylandDesktop::requestPermissions() {}

}  // namespace wayland

std::unique_ptr<Desktop> MakeWaylandDesktop() {
  auto connection = orvelle::wayland::Connection::open();
  // Null means that Wayland cannot serve here, either because no compositor answers or because it
  // lacks a protocol. The caller has to check for it.
  if (!connection) return nullptr;
  auto desktop = std::make_unique<wayland::WaylandDesktop>(std::move(connection));
  if (!desktop->complete()) return nullptr;
  return desktop;
}

}  // namespace orvelle::window_helper
