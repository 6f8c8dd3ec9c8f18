#include "x11_windows.h"

#include <X11/Xlib-xcb.h>

#include "x11/atoms.h"
#include "x11/client_list.h"

namespace orvelle::display_tool {

std::vector<OnScreenWindow> ClientWindowsOnScreen(Display* display, Window root) {
  xcb_connection_t* connection = XGetXCBConnection(display);
  xcb_atom_t stackingList = XCB_ATOM_NONE;
  const orvelle::x11::AtomName names[] = {{&stackingList, "_NET_CLIENT_LIST_STACKING"}};
  if (!orvelle::x11::InternAtoms(connection, names)) return {};
  std::vector<OnScreenWindow> windows;
  for (const orvelle::x11::ListedClient& client :
       orvelle::x11::ReadClientList(connection, static_cast<xcb_window_t>(root), stackingList)) {
    if (!client.attributes || !client.geometry || !client.origin ||
        client.attributes->map_state != XCB_MAP_STATE_VIEWABLE)
      continue;
    windows.push_back({client.id,
                       {double(client.origin->dst_x), double(client.origin->dst_y),
                        double(client.geometry->width), double(client.geometry->height)}});
  }
  return windows;
}

}  // namespace orvelle::display_tool
