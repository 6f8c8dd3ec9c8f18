/*
 * Turns sway's layout tree into a flat list of windows, front to back. Walk goes down the tree and
 * sorts each window it meets into a floating or a tiled list, and WindowOf reads the fields of one
 * node. SwayWindows then puts the tiled windows behind the floating ones and moves the visible
 * ones to the front.
 */
#include "sway_tree.h"

#include <algorithm>

namespace orvelle::wayland {
namespace {

Rect RectOf(const nlohmann::json& node, const char* key) {
  const auto it = node.find(key);
  if (it == node.end() || !it->is_object()) return {};
  return Rect{it->value("x", 0.0), it->value("y", 0.0), it->value("width", 0.0),
              it->value("height", 0.0)};
}

// Missing and null values give empty text; value() would throw on a null.
std::string StringOf(const nlohmann::json& node, const char* key) {
  const auto it = node.find(key);
  return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A container with a client: it has a process.
SwayWindow WindowOf(const nlohmann::json& node) {
  SwayWindow window;
  window.id = node.value("id", 0u);
  // Walk has already checked that "pid" is present, which this lookup on a const object requires.
  if (node["pid"].is_number_integer()) window.pid = node["pid"].get<std::int32_t>();
  window.title = StringOf(node, "name");
  window.appId = StringOf(node, "app_id");
  if (window.appId.empty() && node.contains("window_properties")) {
    window.appId = StringOf(node["window_properties"], "class");
  }
  window.bounds = RectOf(node, "rect");
  const Rect inner = RectOf(node, "window_rect");
  // window_rect is relative to rect: a window at 100,50 with an inner offset of 2,20 has its
  // content at 102,70.
  window.content =
      Rect{window.bounds.x + inner.x, window.bounds.y + inner.y, inner.width, inner.height};
  window.visible = node.value("visible", false);
  window.focused = node.value("focused", false);
  return window;
}

// isFloating is passed down through "nodes", so windows tiled inside a floating container count as
// floating.
void Walk(const nlohmann::json& node, std::vector<SwayWindow>& floating,
          std::vector<SwayWindow>& tiled, bool isFloating) {
  const std::string type = StringOf(node, "type");
  if (node.contains("pid") && (type == "con" || type == "floating_con")) {
    (isFloating ? floating : tiled).push_back(WindowOf(node));
    return;
  }
  if (const auto it = node.find("floating_nodes"); it != node.end() && it->is_array()) {
    // Goes backwards because the last floating child is on top and the result starts at the front.
    for (auto child = it->rbegin(); child != it->rend(); ++child) {
      Walk(*child, floating, tiled, true);
    }
  }
  if (const auto it = node.find("nodes"); it != node.end() && it->is_array()) {
    for (const auto& child : *it) Walk(child, floating, tiled, isFloating);
  }
}

}  // namespace

std::vector<SwayWindow> SwayWindows(const nlohmann::json& tree) {
  std::vector<SwayWindow> windows;
  std::vector<SwayWindow> tiled;
  Walk(tree, windows, tiled, false);
  windows.insert(windows.end(), tiled.begin(), tiled.end());
  // Being stable, this keeps the stacking order within both groups; a hidden floating window still
  // ends up behind a visible tiled one.
  std::stable_partition(windows.begin(), windows.end(),
                        [](const SwayWindow& window) { return window.visible; });
  return windows;
}

}  // namespace orvelle::wayland
