#include "x11/client_list.h"

namespace orvelle::x11 {
namespace {

// Longest stacking list read, in windows.
constexpr std::uint32_t kListLength = 1 << 20;

struct Cookies {
  xcb_get_window_attributes_cookie_t attributes;
  xcb_get_geometry_cookie_t geometry;
  xcb_translate_coordinates_cookie_t origin;
  std::vector<xcb_get_property_cookie_t> properties;
};

}  // namespace

std::vector<ListedClient> ReadClientList(xcb_connection_t* connection, xcb_window_t root,
                                         xcb_atom_t stackingList,
                                         std::span<const PropertyQuery> properties,
                                         const AlsoAsk& alsoAsk) {
  std::vector<ListedClient> clients;
  auto list = Await(
      connection, xcb_get_property_reply,
      xcb_get_property(connection, false, root, stackingList, XCB_ATOM_WINDOW, 0, kListLength));
  if (!list || list->type != XCB_ATOM_WINDOW || list->format != 32) return clients;
  const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(list.get()));
  const int count = xcb_get_property_value_length(list.get()) / 4;

  // The list runs bottom to top.
  std::vector<Cookies> cookies;
  cookies.reserve(count);
  clients.resize(count);
  for (int i = 0; i < count; ++i) {
    const xcb_window_t window = ids[count - 1 - i];
    clients[i].id = window;
    Cookies c;
    c.attributes = xcb_get_window_attributes(connection, window);
    c.geometry = xcb_get_geometry(connection, window);
    c.origin = xcb_translate_coordinates(connection, window, root, 0, 0);
    for (const PropertyQuery& query : properties) {
      c.properties.push_back(
          xcb_get_property(connection, false, window, query.name, query.type, 0, kPropertyLength));
    }
    if (alsoAsk) alsoAsk(window);
    cookies.push_back(std::move(c));
  }

  // Every reply is collected, even for a window that vanished meanwhile (its replies are errors),
  // so that none is left queued on the connection.
  for (int i = 0; i < count; ++i) {
    ListedClient& client = clients[i];
    client.attributes = Await(connection, xcb_get_window_attributes_reply, cookies[i].attributes);
    client.geometry = Await(connection, xcb_get_geometry_reply, cookies[i].geometry);
    client.origin = Await(connection, xcb_translate_coordinates_reply, cookies[i].origin);
    for (const xcb_get_property_cookie_t cookie : cookies[i].properties) {
      client.properties.push_back(Await(connection, xcb_get_property_reply, cookie));
    }
  }
  return clients;
}

}  // namespace orvelle::x11
