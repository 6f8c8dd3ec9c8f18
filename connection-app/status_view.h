#pragma once
// What one tick shows about the connection, derived from the worker's two status files and the
// time alone; the tick puts it on the widgets.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace orvelle::connection_app {

enum class SharingColour {
  kNormal,      // the window background
  kViewed,      // orange
  kControlled,  // red
};

// Texts are UTF-8 as the files hold them.
struct StatusView {
  bool fresh = false;              // the connection status is current
  std::string statusText;          // status line, first menu item, tooltip
  std::string title;               // the tray item's title when it has no icon
  bool disconnectEnabled = false;  // the main window's Disconnect button
  std::string heading;             // the sharing panel's heading, detail and background
  std::string detail;
  SharingColour colour = SharingColour::kNormal;
};

// connection is connection-status.json as read (nullopt: absent or unreadable). readViewing reads
// viewing-status.json; it is called only while the connection is fresh and "connected".
StatusView DeriveStatusView(const std::optional<nlohmann::json>& connection,
                            const std::function<std::optional<nlohmann::json>()>& readViewing,
                            std::chrono::system_clock::time_point now);

}  // namespace orvelle::connection_app
