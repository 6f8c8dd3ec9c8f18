// Displays and windows. The toplevel list has titles, app ids and states but no geometry, so on
// sway each toplevel is joined with the window that sway's IPC tree lists with the same app id
// and title, which brings its identifier, process and rectangle.

#include <algorithm>

#include "wayland/output_id.h"
#include "wayland/sway_ipc.h"
#include "wayland_desktop_impl.h"

namespace orvelle::window_helper::wayland {
namespace {

constexpr double kActivationLimit = 1.0;  // seconds

Rect RectOf(const nlohmann::json& rect) {
  return Rect{rect.value("x", 0.0), rect.value("y", 0.0), rect.value("width", 0.0),
              rect.value("height", 0.0)};
}

std::string StringOf(const nlohmann::json& node, const char* key) {
  const auto it = node.find(key);
  return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An application window of the tree: a container with a client (it has a process).
void AddWindow(const nlohmann::json& node, std::vector<Window>& into) {
  Window window;
  window.id = node.value("id", 0u);
  if (node.contains("pid") && node["pid"].is_number_integer()) {
    window.pid = node["pid"].get<std::int32_t>();
  }
  window.title = StringOf(node, "name");
  window.appId = StringOf(node, "app_id");
  if (window.appId.empty() && node.contains("window_properties")) {
    window.appId = StringOf(node["window_properties"], "class");  // an X client of XWayland
  }
  window.bounds = RectOf(node.value("rect", nlohmann::json::object()));
  const Rect inner = RectOf(node.value("window_rect", nlohmann::json::object()));
  window.content =
      Rect{window.bounds.x + inner.x, window.bounds.y + inner.y, inner.width, inner.height};
  window.onScreen = node.value("visible", false);
  window.focused = node.value("focused", false);
  into.push_back(std::move(window));
}

// Floating windows lie above the tiled ones, the last of a workspace's floating list on top; the
// tiled windows of a workspace never overlap.
void Walk(const nlohmann::json& node, std::vector<Window>& floating, std::vector<Window>& tiled,
          bool isFloating) {
  if (node.contains("pid") &&
      (node.value("type", "") == "con" || node.value("type", "") == "floating_con")) {
    AddWindow(node, isFloating ? floating : tiled);
    return;
  }
  if (const auto it = node.find("floating_nodes"); it != node.end() && it->is_array()) {
    for (auto child = it->rbegin(); child != it->rend(); ++child) {
      Walk(*child, floating, tiled, true);
    }
  }
  if (const auto it = node.find("nodes"); it != node.end() && it->is_array()) {
    for (const auto& child : *it) Walk(child, floating, tiled, isFloating);
  }
}

}  // namespace

std::vector<Window> WaylandDesktop::readWindows() {
  connection_->roundtrip();
  std::erase_if(toplevels_, [](const std::unique_ptr<Toplevel>& toplevel) {
    if (!toplevel->closed) return false;
    zwlr_foreign_toplevel_handle_v1_destroy(toplevel->handle);
    return true;
  });
  if (!swaySocket_) return {};
  auto tree = orvelle::wayland::SwayRequest(*swaySocket_, orvelle::wayland::SwayMessage::kGetTree);
  if (!tree) return {};
  std::vector<Window> windows;
  std::vector<Window> tiled;
  Walk(*tree, windows, tiled, false);
  windows.insert(windows.end(), tiled.begin(), tiled.end());
  // Visible windows first, in their order.
  std::stable_partition(windows.begin(), windows.end(),
                        [](const Window& window) { return window.onScreen; });

  std::vector<const Toplevel*> unmatched;
  for (const auto& toplevel : toplevels_) unmatched.push_back(toplevel.get());
  for (Window& window : windows) {
    auto match = std::find_if(unmatched.begin(), unmatched.end(), [&](const Toplevel* toplevel) {
      return toplevel->title == window.title && toplevel->appId == window.appId;
    });
    if (match == unmatched.end()) continue;
    window.toplevel = *match;
    window.onScreen = window.onScreen && !(*match)->minimized;
    unmatched.erase(match);
  }
  return windows;
}

void WaylandDesktop::requestContent(ContentCompletion done) {
  ContentDelivery delivery;
  {
    std::lock_guard lock(mutex_);
    if (!connected()) {
      delivery.error = unavailable();
    } else {
      Content content;
      const std::vector<Window> windows = readWindows();
      for (const auto& output : connection_->outputs()) {
        if (output->name.empty() || output->width <= 0 || output->height <= 0) continue;
        content.displays.push_back({orvelle::wayland::OutputId(output->name),
                                    Rect{double(output->x), double(output->y),
                                         double(output->width), double(output->height)}});
      }
      for (const Window& window : windows) {
        if (!window.onScreen) continue;
        WindowInfo info;
        info.id = window.id;
        info.frame = window.content;
        info.title = window.toplevel != nullptr ? window.toplevel->title : window.title;
        if (window.pid) info.owner = OwningApplication{*window.pid, window.appId};
        content.windows.push_back(std::move(info));
      }
      if (!connected()) {
        delivery.error = unavailable();
      } else {
        delivery.content = std::move(content);
      }
    }
  }
  done(std::move(delivery));
}

std::vector<ListedWindow> WaylandDesktop::onScreenWindows() {
  std::lock_guard lock(mutex_);
  std::vector<ListedWindow> listed;
  for (const Window& window : readWindows()) {
    if (window.onScreen) listed.push_back({window.id, 0, window.bounds, window.content});
  }
  return listed;
}

const orvelle::wayland::Output* WaylandDesktop::outputAt(double x, double y) const {
  const auto& outputs = connection_->outputs();
  for (const auto& output : outputs) {
    if (x >= output->x && x < output->x + output->width && y >= output->y &&
        y < output->y + output->height) {
      return output.get();
    }
  }
  return outputs.empty() ? nullptr : outputs.front().get();
}

bool WaylandDesktop::activate(const Window& window) {
  if (window.toplevel != nullptr) {
    zwlr_foreign_toplevel_handle_v1_activate(window.toplevel->handle, connection_->seat());
    const Toplevel* toplevel = window.toplevel;
    return connection_->dispatchUntil([&] { return toplevel->activated; }, kActivationLimit);
  }
  // A window that the toplevel list has not told yet is focused through sway.
  if (!swaySocket_) return false;
  auto answer =
      orvelle::wayland::SwayRequest(*swaySocket_, orvelle::wayland::SwayMessage::kRunCommand,
                                    "[con_id=" + std::to_string(window.id) + "] focus");
  return answer && answer->is_array() && !answer->empty() && (*answer)[0].value("success", false);
}

std::optional<std::int32_t> WaylandDesktop::frontmostApplication() {
  std::lock_guard lock(mutex_);
  for (const Window& window : readWindows()) {
    const bool active = window.toplevel != nullptr ? window.toplevel->activated : window.focused;
    if (active && window.pid) return window.pid;
  }
  return std::nullopt;
}

void WaylandDesktop::activateApplication(std::int32_t pid) {
  std::lock_guard lock(mutex_);
  const std::vector<Window> windows = readWindows();
  const auto front = std::find_if(windows.begin(), windows.end(),
                                  [&](const Window& window) { return window.pid == pid; });
  if (front != windows.end()) activate(*front);
}

std::vector<ApplicationWindow> WaylandDesktop::applicationWindows(std::int32_t pid) {
  std::lock_guard lock(mutex_);
  std::vector<ApplicationWindow> found;
  for (const Window& window : readWindows()) {
    if (window.pid != pid) continue;
    found.push_back({window.id, Point{window.content.x, window.content.y},
                     Size{window.content.width, window.content.height}, window.id});
  }
  return found;
}

void WaylandDesktop::raiseAndFocusWindow(std::int32_t pid, std::uint64_t handle) {
  std::lock_guard lock(mutex_);
  for (const Window& window : readWindows()) {
    if (window.pid == pid && window.id == handle) {
      activate(window);
      return;
    }
  }
}

std::optional<std::uint64_t> WaylandDesktop::focusedWindow(std::int32_t pid) {
  std::lock_guard lock(mutex_);
  for (const Window& window : readWindows()) {
    const bool active = window.toplevel != nullptr ? window.toplevel->activated : window.focused;
    if (active && window.pid == pid) return window.id;
  }
  return std::nullopt;
}

}  // namespace orvelle::window_helper::wayland
