#pragma once
// The application windows of sway's tree (`get_tree`): what the toplevel list does not tell.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "geometry.h"

namespace orvelle::wayland {

struct SwayWindow {
  std::uint32_t id = 0;  // sway's container id, stable while the window lives
  std::optional<std::int32_t> pid;
  std::string title;
  std::string appId;  // the X class for an X client of XWayland
  Rect bounds;        // with the decorations
  Rect content;       // the client's own area
  bool visible = false;
  bool focused = false;
};

// The windows front to back: the visible ones first, floating windows above the tiled ones (the
// last of a workspace's floating list on top; tiled windows of a workspace never overlap).
std::vector<SwayWindow> SwayWindows(const nlohmann::json& tree);

}  // namespace orvelle::wayland
