#include "x11_desktop.h"

#include <X11/Xlib-xcb.h>
#include <X11/extensions/Xdamage.h>
#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <mutex>

#include "x11/atoms.h"
#include "x11/xlib_display.h"
#include "x11_desktop_impl.h"

namespace orvelle::window_helper {
namespace x11 {
namespace {

// Xlib's default handler ends the process on any error. Errors from requests made through XCB
// with checked replies never reach it; everything else (an Xlib call racing a window that just
// vanished) is dropped here, and the caller sees the failure in the reply it checks.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

void PrepareXlib() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The logic calls in from two threads; the connection is serialised, but Xlib also has to
    // know (and this must come before the first display is opened).
    XInitThreads();
    XSetErrorHandler(IgnoreXError);
  });
}

void InternAtoms(xcb_connection_t* connection, Atoms& atoms) {
  const orvelle::x11::AtomName names[] = {
      {&atoms.utf8String, "UTF8_STRING"},
      {&atoms.netClientListStacking, "_NET_CLIENT_LIST_STACKING"},
      {&atoms.netActiveWindow, "_NET_ACTIVE_WINDOW"},
      {&atoms.netWmPid, "_NET_WM_PID"},
      {&atoms.netWmName, "_NET_WM_NAME"},
      {&atoms.netWmWindowType, "_NET_WM_WINDOW_TYPE"},
      {&atoms.netWmState, "_NET_WM_STATE"},
      {&atoms.netWmStateHidden, "_NET_WM_STATE_HIDDEN"},
      {&atoms.netWmStateShaded, "_NET_WM_STATE_SHADED"},
      {&atoms.netFrameExtents, "_NET_FRAME_EXTENTS"},
      {&atoms.typeNormal, "_NET_WM_WINDOW_TYPE_NORMAL"},
      {&atoms.typeDialog, "_NET_WM_WINDOW_TYPE_DIALOG"},
      {&atoms.typeDesktop, "_NET_WM_WINDOW_TYPE_DESKTOP"},
      {&atoms.typeDock, "_NET_WM_WINDOW_TYPE_DOCK"},
      {&atoms.typeToolbar, "_NET_WM_WINDOW_TYPE_TOOLBAR"},
      {&atoms.typeMenu, "_NET_WM_WINDOW_TYPE_MENU"},
      {&atoms.typeUtility, "_NET_WM_WINDOW_TYPE_UTILITY"},
      {&atoms.typeSplash, "_NET_WM_WINDOW_TYPE_SPLASH"},
      {&atoms.typeDropdownMenu, "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU"},
      {&atoms.typePopupMenu, "_NET_WM_WINDOW_TYPE_POPUP_MENU"},
      {&atoms.typeTooltip, "_NET_WM_WINDOW_TYPE_TOOLTIP"},
      {&atoms.typeNotification, "_NET_WM_WINDOW_TYPE_NOTIFICATION"},
      {&atoms.typeCombo, "_NET_WM_WINDOW_TYPE_COMBO"},
      {&atoms.typeDnd, "_NET_WM_WINDOW_TYPE_DND"},
  };
  // An atom that failed stays XCB_ATOM_NONE, which matches nothing the server sends.
  orvelle::x11::InternAtoms(connection, names);
}

bool Present(xcb_connection_t* connection, xcb_extension_t* extension) {
  const xcb_query_extension_reply_t* data = xcb_get_extension_data(connection, extension);
  return data != nullptr && data->present;
}

// Announces the versions this client speaks (some extensions refuse requests until then) and
// records which ones the server has.
Extensions QueryExtensions(xcb_connection_t* connection) {
  Extensions found;
  xcb_prefetch_extension_data(connection, &xcb_randr_id);
  xcb_prefetch_extension_data(connection, &xcb_shm_id);
  xcb_prefetch_extension_data(connection, &xcb_composite_id);
  xcb_prefetch_extension_data(connection, &xcb_xfixes_id);
  xcb_prefetch_extension_data(connection, &xcb_res_id);
  const char kXtest[] = "XTEST";
  auto xtest = xcb_query_extension(connection, sizeof kXtest - 1, kXtest);
  if (Present(connection, &xcb_randr_id)) {
    auto reply =
        Await(connection, xcb_randr_query_version_reply, xcb_randr_query_version(connection, 1, 5));
    found.randr = reply && (reply->major_version > 1 || reply->minor_version >= 5);
  }
  found.shm = CanShareMemory(connection);
  if (Present(connection, &xcb_composite_id)) {
    auto reply = Await(connection, xcb_composite_query_version_reply,
                       xcb_composite_query_version(connection, 0, 4));
    found.composite = reply && (reply->major_version > 0 || reply->minor_version >= 2);
  }
  if (Present(connection, &xcb_xfixes_id)) {
    auto reply = Await(connection, xcb_xfixes_query_version_reply,
                       xcb_xfixes_query_version(connection, 4, 0));
    found.xfixes = reply && reply->major_version >= 1;
  }
  if (Present(connection, &xcb_res_id)) {
    auto reply =
        Await(connection, xcb_res_query_version_reply, xcb_res_query_version(connection, 1, 2));
    found.res = reply && (reply->server_major > 1 || reply->server_minor >= 2);
  }
  auto xtestReply = Await(connection, xcb_query_extension_reply, xtest);
  found.xtest = xtestReply && xtestReply->present;
  return found;
}

}  // namespace

X11Desktop::X11Desktop(const std::string& displayName) {
  PrepareXlib();
  // Should the server go away, Xlib marks the display dead instead of ending the helper, and
  // connected() sees the broken connection: every request is answered and the helper ends with
  // its input, as always.
  display_ = orvelle::x11::OpenDisplay(displayName);
  if (display_ == nullptr) return;
  connection_ = XGetXCBConnection(display_);
  const xcb_setup_t* setup = xcb_get_setup(connection_);
  // Only the default screen is served.
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < DefaultScreen(display_) && screens.rem > 0; ++i) xcb_screen_next(&screens);
  const xcb_screen_t* screen = screens.rem > 0 ? screens.data : nullptr;
  if (screen == nullptr) {
    orvelle::x11::CloseDisplay(display_);
    display_ = nullptr;
    connection_ = nullptr;
    return;
  }
  root_ = screen->root;
  InternAtoms(connection_, atoms_);
  extensions_ = QueryExtensions(connection_);
  int damageErrorBase = 0;
  int damageMajor = 1;
  int damageMinor = 1;
  if (!XDamageQueryExtension(display_, &extensions_.damageEventBase, &damageErrorBase) ||
      !XDamageQueryVersion(display_, &damageMajor, &damageMinor)) {
    extensions_.damageEventBase = -1;
  }
  if (extensions_.composite) {
    // Automatic redirection keeps every top-level window (the window manager's frames) in a
    // pixmap of its own while the screen looks unchanged, so a covered window can be captured.
    // Windows redirected from now on have their covered parts repainted by their clients.
    xcb_composite_redirect_subwindows(connection_, root_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    xcb_flush(connection_);
  }
  // A helper killed while typing left borrowed keycodes mapped; they go back now, not only at the
  // next typing request, so the desktop's keyboard is whole again as soon as a helper runs.
  typingMarker();
}

X11Desktop::~X11Desktop() {
  if (!connected()) return;  // see CloseDisplay: a broken display is left as it is
  segment_.release();
  orvelle::x11::CloseDisplay(display_);
}

std::string X11Desktop::unavailable() const {
  return connection_ == nullptr ? "No X display is available."
                                : "The connection to the X display was lost.";
}

// X has no such permissions. Without a usable display (none at all, or its connection lost) the
// answer is yes as well: nothing was refused, and the snapshot that follows says what is wrong,
// where a refusal would send a person to a permission that cannot be granted.
bool X11Desktop::screenRecordingAllowed() { return !connected() || extensions_.xtest; }

bool X11Desktop::accessibilityTrusted() { return !connected() || extensions_.xtest; }

// X has no permission prompts.
void X11Desktop::requestPermissions() {}

}  // namespace x11

std::unique_ptr<Desktop> MakeX11Desktop(const std::string& displayName) {
  return std::make_unique<x11::X11Desktop>(displayName);
}

}  // namespace orvelle::window_helper
