// The window manager's client windows: the shared pipelined reader of the stacking list, with
// what the helper reads of each window.

#include <X11/Xutil.h>
#include <xcb/res.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <string_view>

#include "x11_desktop_impl.h"

namespace orvelle::window_helper::x11 {
namespace {

// Window layers: 0 is the ordinary application layer; the others keep the usual bands of a
// desktop (floating panels 3, utility panels 19, docks 20, menus 24, status 25, pop-up menus 101,
// help tips 200, dragged items 500) so that the logic tells them apart from application windows.
// The type alone decides: an application window that its user keeps on top (_NET_WM_STATE_ABOVE)
// is still an application window, to list, capture and drive.
constexpr int kNormalLayer = 0;
constexpr int kFloatingLayer = 3;

int LayerOfType(const Atoms& atoms, xcb_atom_t type, bool& known) {
  const std::pair<xcb_atom_t, int> kLayers[] = {
      {atoms.typeNormal, kNormalLayer},
      {atoms.typeDialog, kNormalLayer},
      {atoms.typeToolbar, kFloatingLayer},
      {atoms.typeSplash, kFloatingLayer},
      {atoms.typeUtility, 19},
      {atoms.typeDock, 20},
      {atoms.typeMenu, 24},
      {atoms.typeNotification, 25},
      {atoms.typeDropdownMenu, 101},
      {atoms.typePopupMenu, 101},
      {atoms.typeCombo, 101},
      {atoms.typeTooltip, 200},
      {atoms.typeDnd, 500},
  };
  for (const auto& [atom, layer] : kLayers) {
    if (atom != XCB_ATOM_NONE && atom == type) {
      known = true;
      return layer;
    }
  }
  known = false;
  return kNormalLayer;
}

std::vector<xcb_atom_t> AtomList(const xcb_get_property_reply_t* reply) {
  if (reply == nullptr || reply->format != 32 || reply->type != XCB_ATOM_ATOM) return {};
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
  return {atoms, atoms + xcb_get_property_value_length(reply) / 4};
}

// A property that exists (even empty) as 8-bit data of the given type.
std::optional<std::string> Text(const xcb_get_property_reply_t* reply, xcb_atom_t type) {
  if (reply == nullptr || reply->type != type || reply->format != 8) return std::nullopt;
  return std::string(static_cast<const char*>(xcb_get_property_value(reply)),
                     xcb_get_property_value_length(reply));
}

// WM_NAME may be STRING (Latin-1), COMPOUND_TEXT or UTF8_STRING; Xlib converts any of them.
std::optional<std::string> LegacyTitle(Display* display, const xcb_get_property_reply_t* reply) {
  if (reply == nullptr || reply->type == XCB_ATOM_NONE || reply->format != 8) return std::nullopt;
  XTextProperty property{};
  property.value = static_cast<unsigned char*>(xcb_get_property_value(reply));
  property.encoding = reply->type;
  property.format = 8;
  property.nitems = xcb_get_property_value_length(reply);
  if (property.nitems == 0) return std::string();
  char** list = nullptr;
  int count = 0;
  if (Xutf8TextPropertyToTextList(display, &property, &list, &count) < Success || list == nullptr) {
    return std::nullopt;
  }
  std::string title;
  for (int i = 0; i < count; ++i) title += list[i];
  XFreeStringList(list);
  return title;
}

// WM_CLASS holds the instance name and the class name; the class names the application.
std::optional<std::string> ClassName(const xcb_get_property_reply_t* reply) {
  const std::optional<std::string> value = Text(reply, XCB_ATOM_STRING);
  if (!value) return std::nullopt;
  const std::string_view both(*value);
  const std::size_t end = both.find('\0');
  if (end == std::string_view::npos) return std::string(both);
  std::string_view className = both.substr(end + 1);
  className = className.substr(0, className.find('\0'));
  if (className.empty()) className = both.substr(0, end);
  if (className.empty()) return std::nullopt;
  return std::string(className);
}

// The client's area grown by the window manager's frame: _NET_FRAME_EXTENTS is left, right, top
// and bottom.
Rect WithFrameExtents(const Rect& client, const xcb_get_property_reply_t* extents) {
  if (extents == nullptr || extents->type != XCB_ATOM_CARDINAL || extents->format != 32 ||
      xcb_get_property_value_length(extents) < 16)
    return client;
  const auto* sides = static_cast<const std::uint32_t*>(xcb_get_property_value(extents));
  return Rect{client.x - sides[0], client.y - sides[2], client.width + sides[0] + sides[1],
              client.height + sides[2] + sides[3]};
}

std::optional<std::string> ProcessName(std::int32_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (!std::getline(comm, name) || name.empty()) return std::nullopt;
  return name;
}

// The window's process: _NET_WM_PID (set by the client itself, and often missing), else what the
// X-Resource extension knows of the client that made the window.
std::optional<std::int32_t> ProcessOf(const xcb_get_property_reply_t* pidProperty,
                                      const xcb_res_query_client_ids_reply_t* clientIds) {
  if (pidProperty != nullptr && pidProperty->type == XCB_ATOM_CARDINAL &&
      pidProperty->format == 32 && xcb_get_property_value_length(pidProperty) >= 4) {
    const auto pid = *static_cast<const std::uint32_t*>(xcb_get_property_value(pidProperty));
    if (pid != 0) return static_cast<std::int32_t>(pid);
  }
  if (clientIds == nullptr) return std::nullopt;
  for (auto ids = xcb_res_query_client_ids_ids_iterator(clientIds); ids.rem > 0;
       xcb_res_client_id_value_next(&ids)) {
    if ((ids.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) != 0 &&
        xcb_res_client_id_value_value_length(ids.data) >= 1) {
      return static_cast<std::int32_t>(xcb_res_client_id_value_value(ids.data)[0]);
    }
  }
  return std::nullopt;
}

xcb_res_query_client_ids_cookie_t AskClientPid(xcb_connection_t* connection, xcb_window_t window) {
  const xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  return xcb_res_query_client_ids(connection, 1, &spec);
}

// The properties read of each window, in this order.
enum Property : std::size_t { kType, kState, kExtents, kPid, kNetName, kLegacyName, kClass };

std::array<orvelle::x11::PropertyQuery, 7> PropertyQueries(const Atoms& atoms) {
  return {{
      {atoms.netWmWindowType, XCB_ATOM_ATOM},
      {atoms.netWmState, XCB_ATOM_ATOM},
      {atoms.netFrameExtents, XCB_ATOM_CARDINAL},
      {atoms.netWmPid, XCB_ATOM_CARDINAL},
      {atoms.netWmName, atoms.utf8String},
      {XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY},
      {XCB_ATOM_WM_CLASS, XCB_ATOM_STRING},
  }};
}

// The notices of a change to a window that this client selects on kept client windows.
bool IsChangeNotice(const XEvent& event) {
  switch (event.type) {
    case PropertyNotify:
    case ConfigureNotify:
    case MapNotify:
    case UnmapNotify:
    case DestroyNotify:
    case ReparentNotify:
    case GravityNotify:
    case CirculateNotify:
      return true;
    default:
      return false;
  }
}

}  // namespace

struct X11Desktop::WindowReads {
  xcb_window_t window = XCB_WINDOW_NONE;
  bool sent = false;  // false: what is kept of the window still holds
  xcb_get_window_attributes_cookie_t attributes{};
  xcb_get_geometry_cookie_t geometry{};
  std::vector<xcb_get_property_cookie_t> properties;
  std::optional<xcb_res_query_client_ids_cookie_t> clientIds;
};

X11Desktop::WindowReads X11Desktop::askWindow(xcb_window_t window) {
  WindowReads reads;
  reads.window = window;
  if (keptWindows_.contains(window)) return reads;
  keptWindows_[window];  // its changes are selected from here on, before anything is read
  selectEvents(window);
  reads.sent = true;
  reads.attributes = xcb_get_window_attributes(connection_, window);
  reads.geometry = xcb_get_geometry(connection_, window);
  for (const orvelle::x11::PropertyQuery& query : PropertyQueries(atoms_)) {
    reads.properties.push_back(xcb_get_property(connection_, false, window, query.name, query.type,
                                                0, orvelle::x11::kPropertyLength));
  }
  if (extensions_.res) reads.clientIds = AskClientPid(connection_, window);
  return reads;
}

void X11Desktop::collectWindow(const WindowReads& reads) {
  if (!reads.sent) return;
  KeptWindow kept;
  kept.attributes = Await(connection_, xcb_get_window_attributes_reply, reads.attributes);
  kept.geometry = Await(connection_, xcb_get_geometry_reply, reads.geometry);
  for (const xcb_get_property_cookie_t cookie : reads.properties) {
    kept.properties.push_back(Await(connection_, xcb_get_property_reply, cookie));
  }
  if (reads.clientIds) {
    kept.clientIds = Await(connection_, xcb_res_query_client_ids_reply, *reads.clientIds);
  }
  if (const auto entry = keptWindows_.find(reads.window); entry != keptWindows_.end()) {
    entry->second = std::move(kept);
  }
}

std::vector<orvelle::x11::ListedClient> X11Desktop::readClientList() {
  std::vector<WindowReads> reads;
  std::vector<orvelle::x11::ListedClient> listed = orvelle::x11::ReadClientList(
      connection_, root_, atoms_.netClientListStacking, {},
      [&](xcb_window_t window) { reads.push_back(askWindow(window)); }, lastClients_, false);
  // All of them, those of windows no longer listed too, so that none is left queued.
  for (const WindowReads& read : reads) collectWindow(read);
  lastClients_.clear();
  for (const orvelle::x11::ListedClient& client : listed) lastClients_.push_back(client.id);
  return listed;
}

void X11Desktop::noticeTaken(xcb_window_t window, bool structure) {
  // The tracked frame's structure notices are the look's too.
  if (structure && tracking_ && tracking_->kind == CaptureSource::Kind::kWindow &&
      tracking_->drawable == window) {
    tracking_->noticed = true;
  }
}

std::vector<xcb_window_t> X11Desktop::forgetChangedWindows() {
  std::vector<xcb_window_t> changed;
  for (const auto& [window, kept] : keptWindows_) {
    if (!kept.current) changed.push_back(window);
  }
  // One pass over the queue for all of them: each search that finds nothing reads the connection.
  const auto ofKeptWindow = [](Display*, XEvent* event, XPointer desktop) -> Bool {
    return IsChangeNotice(*event) && reinterpret_cast<X11Desktop*>(desktop)->keptWindows_.contains(
                                         static_cast<xcb_window_t>(event->xany.window));
  };
  XEvent event;
  while (XCheckIfEvent(display_, &event, ofKeptWindow, reinterpret_cast<XPointer>(this))) {
    const auto window = static_cast<xcb_window_t>(event.xany.window);
    noticeTaken(window, event.type != PropertyNotify);
    changed.push_back(window);
  }
  for (const xcb_window_t window : changed) keptWindows_.erase(window);
  return changed;
}

void X11Desktop::dropWindow(xcb_window_t window) {
  if (keptWindows_.erase(window) == 0) return;
  selectEvents(window);  // the window may be gone: Xlib's handler drops the error
  XEvent event;
  while (XCheckWindowEvent(display_, window, PropertyChangeMask | StructureNotifyMask, &event)) {
    noticeTaken(window, event.type != PropertyNotify);
  }
}

void X11Desktop::selectEvents(xcb_window_t window) {
  std::uint32_t mask = XCB_EVENT_MASK_NO_EVENT;
  if (keptWindows_.contains(window)) {
    mask |= XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  }
  if (tracking_ && tracking_->kind == CaptureSource::Kind::kWindow &&
      tracking_->drawable == window) {
    // The frame's own changes, and its client's (unmapped, resized) reported on the frame.
    mask |= XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  }
  xcb_change_window_attributes(connection_, window, XCB_CW_EVENT_MASK, &mask);
}

std::vector<ClientWindow> X11Desktop::readClientWindows(ClientDetail detail) {
  std::vector<ClientWindow> clients;
  if (!connected()) return clients;
  const bool full = detail == ClientDetail::kFull;
  forgetChangedWindows();  // the notices already here
  std::vector<orvelle::x11::ListedClient> listed = readClientList();
  // The notices up to the replies just read: a listed window that changed since what is kept of it
  // was read is read again, and with it the list.
  const std::vector<xcb_window_t> changed = forgetChangedWindows();
  if (std::any_of(listed.begin(), listed.end(), [&](const orvelle::x11::ListedClient& client) {
        return std::find(changed.begin(), changed.end(), client.id) != changed.end();
      })) {
    listed = readClientList();
  }
  const auto keptOf = [&](const orvelle::x11::ListedClient& read) -> const KeptWindow* {
    const auto entry = keptWindows_.find(read.id);
    if (entry == keptWindows_.end() || !entry->second.attributes || !read.origin) return nullptr;
    return &entry->second;  // else gone
  };
  std::vector<xcb_window_t> departed;
  for (const auto& [window, kept] : keptWindows_) {
    if (std::none_of(listed.begin(), listed.end(), [&](const orvelle::x11::ListedClient& read) {
          return read.id == window && keptOf(read) != nullptr;
        })) {
      departed.push_back(window);
    }
  }
  for (const xcb_window_t window : departed) dropWindow(window);

  for (const orvelle::x11::ListedClient& read : listed) {
    const KeptWindow* kept = keptOf(read);
    if (kept == nullptr) continue;  // gone
    const auto property = [&](Property p) -> const xcb_get_property_reply_t* {
      return p < kept->properties.size() ? kept->properties[p].get() : nullptr;
    };
    ClientWindow client;
    client.id = read.id;
    if (full) {
      client.pid = ProcessOf(property(kPid), kept->clientIds.get());
      // The client's own names only: _NET_WM_VISIBLE_NAME is the window manager's label, which
      // for an untitled window is a word of its own ("Unnamed Window" under openbox).
      client.title = Text(property(kNetName), atoms_.utf8String);
      if (!client.title) client.title = LegacyTitle(display_, property(kLegacyName));
      client.applicationName = ClassName(property(kClass));
      if (!client.applicationName && client.pid) client.applicationName = ProcessName(*client.pid);
    }

    // The first type this desktop knows decides; no known type means a normal window.
    for (const xcb_atom_t atom : AtomList(property(kType))) {
      bool known = false;
      client.layer = LayerOfType(atoms_, atom, known);
      if (atom == atoms_.typeDesktop) client.desktop = known = true;
      if (known) break;
    }
    const std::vector<xcb_atom_t> states = AtomList(property(kState));
    const auto has = [&](xcb_atom_t atom) {
      return atom != XCB_ATOM_NONE && std::find(states.begin(), states.end(), atom) != states.end();
    };
    const bool shown =
        kept->attributes->map_state == XCB_MAP_STATE_VIEWABLE && !has(atoms_.netWmStateHidden);
    client.shaded = shown && has(atoms_.netWmStateShaded);
    client.onScreen = shown && !client.shaded;
    if (kept->geometry) {
      client.frame = Rect{double(read.origin->dst_x), double(read.origin->dst_y),
                          double(kept->geometry->width), double(kept->geometry->height)};
      client.outerFrame = WithFrameExtents(*client.frame, property(kExtents));
      // A shaded window keeps its client's size while the frame shrinks to the title bar, the
      // decorations above the client; those below it (openbox's handle) go too.
      if (client.shaded) client.outerFrame->height = client.frame->y - client.outerFrame->y;
    }
    clients.push_back(std::move(client));
  }
  return clients;
}

std::optional<std::int32_t> X11Desktop::windowProcess(xcb_window_t window) {
  if (!connected()) return std::nullopt;
  const auto pidCookie =
      xcb_get_property(connection_, false, window, atoms_.netWmPid, XCB_ATOM_CARDINAL, 0, 1);
  std::optional<xcb_res_query_client_ids_cookie_t> idsCookie;
  if (extensions_.res) idsCookie = AskClientPid(connection_, window);
  auto pid = Await(connection_, xcb_get_property_reply, pidCookie);
  Reply<xcb_res_query_client_ids_reply_t> clientIds;
  if (idsCookie) clientIds = Await(connection_, xcb_res_query_client_ids_reply, *idsCookie);
  return ProcessOf(pid.get(), clientIds.get());
}

}  // namespace orvelle::window_helper::x11
