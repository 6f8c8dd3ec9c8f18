// Displays and windows. The toplevel list has titles, app ids and states but no geometry, so on
// sway each toplevel is joined with the window that sway's IPC tree lists with the same app id
// and title, which brings its identifier, process, rectangle and focus. Focus and activation go
// by sway's identifier, which tells apart two windows that the toplevel list shows alike.

#include <algorithm>

#include "wayland/output_id.h"
#include "wayland/sway_ipc.h"
#include "wayland/sway_tree.h"
#include "wayland_desktop_impl.h"

namespace orvelle::window_helper::wayland {

std::vector<Window> WaylandDesktop::readWindows() {
  connection_->roundtrip();
  // Closed toplevels are dropped before the matching, so no window points at one. The Toplevel
  // pointers in the result are borrowed from toplevels_: use them only while mutex_ is held and
  // before the next call, which may erase them.
  std::erase_if(toplevels_, [](const std::unique_ptr<Toplevel>& toplevel) {
    if (!toplevel->closed) return false;
    zwlr_foreign_toplevel_handle_v1_destroy(toplevel->handle);
    return true;
  });
  if (!swaySocket_) return {};
  auto tree = orvelle::wayland::SwayRequest(*swaySocket_, orvelle::wayland::SwayMessage::kGetTree);
  if (!tree) return {};
  std::vector<Window> windows;
  for (const orvelle::wayland::SwayWindow& listed : orvelle::wayland::SwayWindows(*tree)) {
    windows.push_back({nullptr, listed.id, listed.pid, listed.title, listed.appId, listed.bounds,
                       listed.content, listed.visible, listed.focused});
  }

  std::vector<const Toplevel*> unmatched;
  for (const auto& toplevel : toplevels_) unmatched.push_back(toplevel.get());
  for (Window& window : windows) {
    auto match = std::find_if(unmatched.begin(), unmatched.end(), [&](const Toplevel* toplevel) {
      return toplevel->title == window.title && toplevel->appId == window.appId;
    });
    // The window stays in the result without a toplevel, and its visibility is then sway's alone.
    if (match == unmatched.end()) continue;
    window.toplevel = *match;
    window.onScreen = window.onScreen && !(*match)->minimized;
    // A toplevel is used once, so two windows with the same title and app id get two different
    // entries instead of sharing the first.
    unmatched.erase(match);
  }
  return windows;
}

// The completion runs once on either path, with an error or with content, and after the inner
// block has released mutex_. The mutex is not recursive, so a completion that called back into the
// desktop under the lock would block itself.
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
        // An output without a name or a size is left out: its identifier is made from the name,
        // and its rectangle would be empty.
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
      // Asked again because the round trip in readWindows() can be what finds the connection lost;
      // the lists gathered by then are discarded for the error.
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

// The right and bottom edges are exclusive, so neighbouring outputs do not both claim a point:
// with one output at x 0 and 1920 wide and the next at x 1920, the point x = 1920 belongs to the
// second. The result is null only when there are no outputs.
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
  // By sway's own identifier: two windows of one application with the same title are told apart,
  // which the toplevel list cannot do. Windows are only known where sway's tree is.
  if (!swaySocket_) return false;
  auto answer =
      orvelle::wayland::SwayRequest(*swaySocket_, orvelle::wayland::SwayMessage::kRunCommand,
                                    "[con_id=" + std::to_string(window.id) + "] focus");
  // Sway answers with an array that has one entry per command. One command was sent, so the first
  // entry decides, and an entry without "success" counts as refused.
  return answer && answer->is_array() && !answer->empty() && (*answer)[0].value("success", false);
}

std::optional<std::int32_t> WaylandDesktop::frontmostApplication() {
  std::lock_guard lock(mutex_);
  for (const Window& window : readWindows()) {
    if (window.focused && window.pid) return window.pid;
  }
  return std::nullopt;
}

void WaylandDesktop::activateApplication(std::int32_t pid) {
  std::lock_guard lock(mutex_);
  const std::vector<Window> windows = readWindows();
  // The windows are front to back, so the first match is the application's frontmost one. A window
  // whose process is unknown has an empty pid, which equals no number.
  const auto front = std::find_if(windows.begin(), windows.end(),
                                  [&](const Window& window) { return window.pid == pid; });
  if (front != windows.end()) activate(*front);
}

// Unlike onScreenWindows(), this keeps windows that are hidden or minimized.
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
    // Both must match, so an identifier that now belongs to another process focuses nothing. The
    // handle is 64 bits wide and sway's identifier 32; a larger handle matches no window.
    if (window.pid == pid && window.id == handle) {
      activate(window);
      return;
    }
  }
}

std::optional<std::uint64_t> WaylandDesktop::focusedWindow(std::int32_t pid) {
  std::lock_guard lock(mutex_);
  for (const Window& window : readWindows()) {
    if (window.focused && window.pid == pid) return window.id;
  }
  return std::nullopt;
}

}  // namespace orvelle::window_helper::wayland
