#pragma once
// The window manager's client windows, from the EWMH stacking list. X11 headers: include only from
// the programs' x11/ folders.

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "x11/reply.h"

namespace orvelle::x11 {

// Longest property value read, in 32-bit units (a title, a class, a list of atoms).
inline constexpr std::uint32_t kPropertyLength = 1 << 16;

// A property to read of every window: its name and the type asked for (XCB_GET_PROPERTY_TYPE_ANY
// for any).
struct PropertyQuery {
  xcb_atom_t name = XCB_ATOM_NONE;
  xcb_atom_t type = XCB_GET_PROPERTY_TYPE_ANY;
};

// One window of the list with the replies read for it; each is empty when its request failed.
struct ListedClient {
  xcb_window_t id = XCB_WINDOW_NONE;
  // Both empty when not asked for (see ReadClientList); else an empty `attributes` means the
  // window is gone.
  Reply<xcb_get_window_attributes_reply_t> attributes;
  Reply<xcb_get_geometry_reply_t> geometry;
  Reply<xcb_translate_coordinates_reply_t> origin;  // the window's corner in root coordinates
  std::vector<Reply<xcb_get_property_reply_t>> properties;  // one per query, in their order
  std::size_t asked = 0;  // which call of AlsoAsk was made for this window
};

// Called once per window whose requests are sent, while they are sent: for requests of the
// caller's own, whose replies it collects once ReadClientList has returned. A window that was
// expected but is no longer listed had its requests sent too: no ListedClient's `asked` names its
// call, and the caller discards those replies.
using AlsoAsk = std::function<void(xcb_window_t)>;

// The managed client windows of _NET_CLIENT_LIST_STACKING (`stackingList`, interned by the caller)
// front to back, the reverse of the list, with the replies for each, windows that vanished
// meanwhile included. Empty when the root has no such list. Pipelined rounds of requests: the list,
// then every request for every window at once. With one round trip per request a desktop of
// a few windows costs over a millisecond; pipelined, a fifth of that. `expected` (front to back,
// usually the previous result's windows) are asked about together with the list, so that an
// unchanged list costs a single round trip; windows the list adds are asked about after it.
// Without `withShape` each window's attributes and geometry are not asked for, for a caller that
// keeps them itself; its origin always is.
std::vector<ListedClient> ReadClientList(xcb_connection_t* connection, xcb_window_t root,
                                         xcb_atom_t stackingList,
                                         std::span<const PropertyQuery> properties = {},
                                         const AlsoAsk& alsoAsk = {},
                                         std::span<const xcb_window_t> expected = {},
                                         bool withShape = true);

}  // namespace orvelle::x11
