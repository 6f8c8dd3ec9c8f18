// EWMH: _NET_WM_DESKTOP 0xFFFFFFFF and _NET_WM_STATE_STICKY mean "on all desktops". Qt has no
// window flag for either, so they are set through the xcb connection Qt already holds.

#include "all_workspaces.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#include <QGuiApplication>
#include <QWidget>

namespace {

constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;
constexpr std::uint32_t kStateAdd = 1;
constexpr std::uint32_t kSourceApplication = 1;

// Asks the server for the atom of this name, creating it if needed (the 0), and waits for the
// reply. XCB_ATOM_NONE therefore means the request failed, not that the name is unknown.
xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, std::char_traits<char>::length(name), name),
      nullptr);
  if (!reply) return XCB_ATOM_NONE;
  xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

// The root window of the screen that holds this window, which is where window manager requests
// must go. XCB_WINDOW_NONE when the geometry request fails.
xcb_window_t RootOf(xcb_connection_t* connection, xcb_window_t window) {
  xcb_get_geometry_reply_t* geometry =
      xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
  if (!geometry) return XCB_WINDOW_NONE;
  xcb_window_t root = geometry->root;
  std::free(geometry);
  return root;
}

// A window not yet mapped: merge STICKY into its own _NET_WM_STATE (Qt merges its hints into
// what is there when it maps the window) and set its desktop.
void SetHints(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t state,
              xcb_atom_t sticky, xcb_atom_t desktop) {
  std::vector<xcb_atom_t> states;
  // The length 1024 counts 32-bit units, so up to 1024 atoms are read. A window without the
  // property gives a reply of length 0 and an empty list.
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, state, XCB_ATOM_ATOM, 0, 1024), nullptr);
  if (reply) {
    auto* atoms = static_cast<xcb_atom_t*>(xcb_get_property_value(reply));
    // The value length is in bytes: 8 bytes are two atoms. They are copied because the next line
    // frees the reply that holds them.
    states.assign(atoms, atoms + xcb_get_property_value_length(reply) / sizeof(xcb_atom_t));
    std::free(reply);
  }
  bool present = false;
  for (xcb_atom_t atom : states) present = present || atom == sticky;
  if (!present) states.push_back(sticky);
  // Replaces the whole property, which is why the states already there were read first; writing
  // only the sticky atom would drop them.
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, state, XCB_ATOM_ATOM, 32,
                      states.size(), states.data());
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, desktop, XCB_ATOM_CARDINAL, 32, 1,
                      &kAllDesktops);
}

// Sends a request about window as a client message to the root window. Once a window is mapped,
// the window manager owns these properties, so they are changed by asking it, not by writing them.
void SendToWindowManager(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window,
                         xcb_atom_t type, std::uint32_t d0, std::uint32_t d1, std::uint32_t d2) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = type;
  message.data.data32[0] = d0;
  message.data.data32[1] = d1;
  message.data.data32[2] = d2;
  // _NET_WM_STATE expects the source of the request in this slot, after the action and up to two
  // states.
  message.data.data32[3] = kSourceApplication;
  xcb_send_event(connection, 0, root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
}

}  // namespace

// Chooses between the two ways by whether the window is visible. Does nothing when the app does
// not run on X11 or an atom cannot be had.
void ShowOnAllWorkspaces(QWidget* window) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return;
  xcb_connection_t* connection = x11->connection();
  // winId creates the native window if there is none yet, so the hints have a window to go on
  // before the first show.
  auto id = static_cast<xcb_window_t>(window->winId());
  xcb_atom_t state = Atom(connection, "_NET_WM_STATE");
  xcb_atom_t sticky = Atom(connection, "_NET_WM_STATE_STICKY");
  xcb_atom_t desktop = Atom(connection, "_NET_WM_DESKTOP");
  if (state == XCB_ATOM_NONE || sticky == XCB_ATOM_NONE || desktop == XCB_ATOM_NONE) return;
  if (!window->isVisible()) {
    SetHints(connection, id, state, sticky, desktop);
  } else if (xcb_window_t root = RootOf(connection, id); root != XCB_WINDOW_NONE) {
    SendToWindowManager(connection, root, id, state, kStateAdd, sticky, 0);
    // _NET_WM_DESKTOP has its own layout: the desktop first, then the source.
    SendToWindowManager(connection, root, id, desktop, kAllDesktops, kSourceApplication, 0);
  }
  // xcb buffers requests; without the flush they could wait until something else sends the buffer.
  xcb_flush(connection);
}
