/*
 * Builds the list of client windows that can be seen, with bounds in root coordinates. The atoms
 * are interned first, then the client list is read together with each window's state property, and
 * a filter drops windows that lack a reply, are not viewable, or carry a hidden or shaded state.
 * The result keeps the order in which the client list is read.
 */
#include "x11_windows.h"

#include <X11/Xlib-xcb.h>

#include <initializer_list>

#include "x11/atoms.h"
#include "x11/client_list.h"

namespace orvelle::display_tool {

namespace {

bool HasState(const xcb_get_property_reply_t* states, std::initializer_list<xcb_atom_t> wanted) {
  if (states == nullptr || states->type != XCB_ATOM_ATOM || states->format != 32) return false;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(states));
  // The length is in bytes and each atom takes four, so 12 bytes give 3 atoms.
  const int count = xcb_get_property_value_length(states) / 4;
  for (int i = 0; i < count; ++i) {
    for (xcb_atom_t atom : wanted) {
      // An atom left at None is skipped, so that it cannot match a zero entry in the property.
      if (atom != XCB_ATOM_NONE && atoms[i] == atom) return true;
    }
  }
  return false;
}

}  // namespace

std::vector<OnScreenWindow> ClientWindowsOnScreen(Display* display, Window root) {
  xcb_connection_t* connection = XGetXCBConnection(display);
  xcb_atom_t stackingList = XCB_ATOM_NONE;
  xcb_atom_t state = XCB_ATOM_NONE;
  xcb_atom_t hidden = XCB_ATOM_NONE;
  xcb_atom_t shaded = XCB_ATOM_NONE;
  const orvelle::x11::AtomName names[] = {{&stackingList, "_NET_CLIENT_LIST_STACKING"},
                                          {&state, "_NET_WM_STATE"},
                                          {&hidden, "_NET_WM_STATE_HIDDEN"},
                                          {&shaded, "_NET_WM_STATE_SHADED"}};
  if (!orvelle::x11::InternAtoms(connection, names)) return {};
  const orvelle::x11::PropertyQuery queries[] = {{state, XCB_ATOM_ATOM}};
  std::vector<OnScreenWindow> windows;
  for (const orvelle::x11::ListedClient& client : orvelle::x11::ReadClientList(
           connection, static_cast<xcb_window_t>(root), stackingList, queries)) {
    if (!client.attributes || !client.geometry || !client.origin ||
        client.attributes->map_state != XCB_MAP_STATE_VIEWABLE)
      continue;
    // Minimised, or shaded to its title bar: nothing of the window is shown, as the window helper
    // sees it.
    if (HasState(client.properties[0].get(), {hidden, shaded})) continue;
    // The position comes from the translated origin, because a geometry reply's x and y are
    // relative to the parent, which is often the window manager's frame.
    windows.push_back({client.id,
                       {double(client.origin->dst_x), double(client.origin->dst_y),
                        double(client.geometry->width), double(client.geometry->height)}});
  }
  return windows;
}

}  // namespace orvelle::display_tool
