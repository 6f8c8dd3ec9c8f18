// The frontmost application and window focus through the window manager (EWMH): the active
// window is _NET_ACTIVE_WINDOW, and a window is activated by asking the window manager for it.

#include <chrono>
#include <thread>

#include "x11_desktop_impl.h"

namespace orvelle::window_helper::x11 {
namespace {

// The input focus moves before the window manager updates _NET_ACTIVE_WINDOW (1-3 ms under
// openbox); raising and focusing waits for both, at most this long.
constexpr std::chrono::milliseconds kFocusWait{200};
constexpr std::chrono::milliseconds kFocusPoll{1};

// Activation requests from pagers and tools that act for the user.
constexpr std::uint32_t kSourcePager = 2;

// Deep enough for any toolkit's focus window inside its top-level one.
constexpr int kMaxFocusDepth = 32;

}  // namespace

std::optional<xcb_window_t> X11Desktop::activeWindow() {
  auto reply = Await(
      connection_, xcb_get_property_reply,
      xcb_get_property(connection_, false, root_, atoms_.netActiveWindow, XCB_ATOM_WINDOW, 0, 1));
  if (!reply || reply->type != XCB_ATOM_WINDOW || reply->format != 32 ||
      xcb_get_property_value_length(reply.get()) < 4) {
    return std::nullopt;
  }
  const xcb_window_t window =
      *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
  if (window == XCB_WINDOW_NONE) return std::nullopt;
  return window;
}

bool X11Desktop::focusIsIn(xcb_window_t window) {
  auto focus = Await(connection_, xcb_get_input_focus_reply, xcb_get_input_focus(connection_));
  if (!focus) return false;
  xcb_window_t current = focus->focus;
  for (int depth = 0; depth < kMaxFocusDepth; ++depth) {
    if (current == window) return true;
    // None and PointerRoot (0 and 1) and the root itself end the walk.
    if (current == XCB_WINDOW_NONE || current == XCB_INPUT_FOCUS_POINTER_ROOT || current == root_) {
      return false;
    }
    auto tree = Await(connection_, xcb_query_tree_reply, xcb_query_tree(connection_, current));
    if (!tree) return false;  // the focus window has just gone
    current = tree->parent;
  }
  return false;
}

xcb_timestamp_t X11Desktop::serverTime() {
  if (timeWindow_ == XCB_WINDOW_NONE) {
    timeWindow_ = xcb_generate_id(connection_);
    const std::uint32_t values[] = {1, XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, timeWindow_, root_, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                      XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  }
  // Appending nothing to a property changes nothing but still reports the server's time.
  xcb_change_property(connection_, XCB_PROP_MODE_APPEND, timeWindow_, XCB_ATOM_WM_NAME,
                      XCB_ATOM_STRING, 8, 0, nullptr);
  // Xlib owns the event queue; once the round trip is back the notice is in it.
  XSync(display_, False);
  XEvent event;
  if (!XCheckTypedWindowEvent(display_, timeWindow_, PropertyNotify, &event)) {
    return XCB_CURRENT_TIME;
  }
  return static_cast<xcb_timestamp_t>(event.xproperty.time);
}

void X11Desktop::requestActivation(xcb_window_t window) {
  const std::optional<xcb_window_t> active = activeWindow();
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = atoms_.netActiveWindow;
  message.data.data32[0] = kSourcePager;
  message.data.data32[1] = serverTime();
  message.data.data32[2] = active.value_or(XCB_WINDOW_NONE);
  xcb_send_event(connection_, false, root_,
                 XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&message));
  // The window manager turns a client's restacking request into a raise of its frame.
  const std::uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  xcb_flush(connection_);
}

std::optional<std::int32_t> X11Desktop::frontmostApplication() {
  std::lock_guard lock(mutex_);
  if (!connected()) return std::nullopt;
  const std::optional<xcb_window_t> active = activeWindow();
  if (!active) return std::nullopt;
  return windowProcess(*active);
}

void X11Desktop::activateApplication(std::int32_t pid) {
  std::lock_guard lock(mutex_);
  if (!connected()) return;
  if (const std::optional<xcb_window_t> active = activeWindow()) {
    if (windowProcess(*active) == pid) return;  // already in front
  }
  // X activates windows, not applications: the application's frontmost window stands for it.
  for (const ClientWindow& client : readClientWindows(ClientDetail::kFull)) {
    if (client.pid == pid && client.onScreen && !client.desktop) {
      requestActivation(client.id);
      return;
    }
  }
}

std::vector<ApplicationWindow> X11Desktop::applicationWindows(std::int32_t pid) {
  std::lock_guard lock(mutex_);
  std::vector<ApplicationWindow> windows;
  if (!connected()) return windows;
  for (const ClientWindow& client : readClientWindows(ClientDetail::kFull)) {
    if (client.pid != pid || client.desktop) continue;
    ApplicationWindow window;
    window.handle = client.id;
    window.windowId = client.id;
    if (client.frame) {
      window.position = Point{client.frame->x, client.frame->y};
      window.size = Size{client.frame->width, client.frame->height};
    }
    windows.push_back(window);
  }
  return windows;
}

void X11Desktop::raiseAndFocusWindow(std::int32_t, std::uint64_t window) {
  std::lock_guard lock(mutex_);
  if (!connected() || window == XCB_WINDOW_NONE || window > UINT32_MAX) return;
  const auto id = static_cast<xcb_window_t>(window);
  requestActivation(id);
  const auto deadline = std::chrono::steady_clock::now() + kFocusWait;
  while (!(focusIsIn(id) && activeWindow() == id) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kFocusPoll);
  }
}

std::optional<std::uint64_t> X11Desktop::focusedWindow(std::int32_t pid) {
  std::lock_guard lock(mutex_);
  if (!connected()) return std::nullopt;
  // X has one focus for the whole desktop: an application has a focused window only while it is
  // the active one, and only when the input focus really is in it.
  const std::optional<xcb_window_t> active = activeWindow();
  if (!active || windowProcess(*active) != pid || !focusIsIn(*active)) return std::nullopt;
  return *active;
}

bool X11Desktop::declinesFocus(std::uint64_t window) {
  std::lock_guard lock(mutex_);
  if (!connected() || window == XCB_WINDOW_NONE || window > UINT32_MAX) return false;
  // WM_HINTS: flags, then the input field; the field counts only with InputHint in the flags.
  constexpr std::uint32_t kInputHint = 1;
  auto reply = Await(connection_, xcb_get_property_reply,
                     xcb_get_property(connection_, false, static_cast<xcb_window_t>(window),
                                      XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 2));
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 8) {
    return false;
  }
  const auto* hints = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  return (hints[0] & kInputHint) != 0 && hints[1] == 0;
}

}  // namespace orvelle::window_helper::x11
