#include "x11/client_list.h"

#include <map>
#include <optional>

namespace orvelle::x11 {
namespace {

// Longest stacking list read, in windows.
constexpr std::uint32_t kListLength = 1 << 20;

struct Cookies {
  xcb_window_t window = XCB_WINDOW_NONE;
  std::optional<xcb_get_window_attributes_cookie_t> attributes;
  std::optional<xcb_get_geometry_cookie_t> geometry;
  xcb_translate_coordinates_cookie_t origin;
  std::vector<xcb_get_property_cookie_t> properties;
};

Cookies Ask(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window,
            std::span<const PropertyQuery> properties, const AlsoAsk& alsoAsk, bool withShape) {
  Cookies c;
  c.window = window;
  if (withShape) {
    c.attributes = xcb_get_window_attributes(connection, window);
    c.geometry = xcb_get_geometry(connection, window);
  }
  c.origin = xcb_translate_coordinates(connection, window, root, 0, 0);
  for (const PropertyQuery& query : properties) {
    c.properties.push_back(
        xcb_get_property(connection, false, window, query.name, query.type, 0, kPropertyLength));
  }
  if (alsoAsk) alsoAsk(window);
  return c;
}

void Collect(xcb_connection_t* connection, const Cookies& cookies, ListedClient& client) {
  if (cookies.attributes) {
    client.attributes = Await(connection, xcb_get_window_attributes_reply, *cookies.attributes);
  }
  if (cookies.geometry) {
    client.geometry = Await(connection, xcb_get_geometry_reply, *cookies.geometry);
  }
  client.origin = Await(connection, xcb_translate_coordinates_reply, cookies.origin);
  for (const xcb_get_property_cookie_t cookie : cookies.properties) {
    client.properties.push_back(Await(connection, xcb_get_property_reply, cookie));
  }
}

}  // namespace

std::vector<ListedClient> ReadClientList(xcb_connection_t* connection, xcb_window_t root,
                                         xcb_atom_t stackingList,
                                         std::span<const PropertyQuery> properties,
                                         const AlsoAsk& alsoAsk,
                                         std::span<const xcb_window_t> expected, bool withShape) {
  const auto listCookie =
      xcb_get_property(connection, false, root, stackingList, XCB_ATOM_WINDOW, 0, kListLength);
  std::vector<Cookies> cookies;
  cookies.reserve(expected.size());
  for (const xcb_window_t window : expected) {
    cookies.push_back(Ask(connection, root, window, properties, alsoAsk, withShape));
  }

  std::vector<ListedClient> clients;
  auto list = Await(connection, xcb_get_property_reply, listCookie);
  const bool listed = list && list->type == XCB_ATOM_WINDOW && list->format == 32;
  const auto* ids =
      listed ? static_cast<const xcb_window_t*>(xcb_get_property_value(list.get())) : nullptr;
  const int count = listed ? xcb_get_property_value_length(list.get()) / 4 : 0;

  // The list runs bottom to top. Each window takes the first requests sent for it that no earlier
  // entry took; a window without any has its requests sent now.
  std::multimap<xcb_window_t, std::size_t> unclaimed;  // equal windows in the order sent
  for (std::size_t i = 0; i < cookies.size(); ++i) unclaimed.emplace(cookies[i].window, i);
  clients.resize(count);
  for (int i = 0; i < count; ++i) {
    const xcb_window_t window = ids[count - 1 - i];
    clients[i].id = window;
    if (const auto sent = unclaimed.find(window); sent != unclaimed.end()) {
      clients[i].asked = sent->second;
      unclaimed.erase(sent);
    } else {
      clients[i].asked = cookies.size();
      cookies.push_back(Ask(connection, root, window, properties, alsoAsk, withShape));
    }
  }

  // Every reply is collected, even for a window that vanished meanwhile (its replies are errors)
  // or one no longer listed, so that none is left queued on the connection.
  for (ListedClient& client : clients) Collect(connection, cookies[client.asked], client);
  for (const auto& [window, sent] : unclaimed) {
    ListedClient dropped;
    Collect(connection, cookies[sent], dropped);
  }
  return clients;
}

}  // namespace orvelle::x11
