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

namespace orvelle::connection_app {

namespace {

constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, std::char_traits<char>::length(name), name),
      nullptr);
  if (!reply) return XCB_ATOM_NONE;
  xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

// Window managers read both when they take on a window. Qt merges its own states into what
// _NET_WM_STATE already holds when it maps the window, so STICKY survives.
void SetHints(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t state,
              xcb_atom_t sticky, xcb_atom_t desktop) {
  std::vector<xcb_atom_t> states;
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, state, XCB_ATOM_ATOM, 0, 1024), nullptr);
  if (reply) {
    auto* atoms = static_cast<xcb_atom_t*>(xcb_get_property_value(reply));
    states.assign(atoms, atoms + xcb_get_property_value_length(reply) / sizeof(xcb_atom_t));
    std::free(reply);
  }
  bool present = false;
  for (xcb_atom_t atom : states) present = present || atom == sticky;
  if (!present) states.push_back(sticky);
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, state, XCB_ATOM_ATOM, 32,
                      states.size(), states.data());
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, desktop, XCB_ATOM_CARDINAL, 32, 1,
                      &kAllDesktops);
}

}  // namespace

void ShowOnAllWorkspaces(QWidget* window) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return;
  xcb_connection_t* connection = x11->connection();
  auto id = static_cast<xcb_window_t>(window->winId());
  xcb_atom_t state = Atom(connection, "_NET_WM_STATE");
  xcb_atom_t sticky = Atom(connection, "_NET_WM_STATE_STICKY");
  xcb_atom_t desktop = Atom(connection, "_NET_WM_DESKTOP");
  if (state == XCB_ATOM_NONE || sticky == XCB_ATOM_NONE || desktop == XCB_ATOM_NONE) return;
  SetHints(connection, id, state, sticky, desktop);
  xcb_flush(connection);
}

}  // namespace orvelle::connection_app
