// Displays are the compositor's outputs, numbered as the window helper numbers them. Their modes
// and the switch go through the wlr output manager, and through sway's IPC where the manager
// lists no modes or refuses a switch: sway 1.7's manager reports its outputs as disabled and
// answers that a switch failed when it applied.

#include "wayland_displays.h"

#include <algorithm>

#include "output_manager.h"
#include "wayland/output_id.h"
#include "wayland/sway_ipc.h"
#include "wayland/sway_tree.h"
#include "wayland/wayland_connection.h"

namespace orvelle::display_tool {
namespace wayland {
namespace {

// Outputs that list no modes, or only their current size as wlroots' output manager does for
// headless and virtual ones, take any size: these are offered besides.
constexpr std::pair<std::size_t, std::size_t> kCustomSizes[] = {
    {1024, 768}, {1280, 720},  {1280, 800},  {1366, 768},  {1440, 900},
    {1600, 900}, {1920, 1080}, {1920, 1200}, {2560, 1440}, {3840, 2160}};

// A mode's number: its size, which is what the switch names (stable while sway runs).
std::uint32_t ModeId(std::size_t width, std::size_t height) {
  return static_cast<std::uint32_t>((width & 0xffff) << 16 | (height & 0xffff));
}

class WaylandDisplays final : public DisplayPlatform {
 public:
  WaylandDisplays() : sway_(orvelle::wayland::SwaySocket()) {}

  std::optional<std::vector<std::uint32_t>> activeDisplays() override {
    if (!connect()) return std::nullopt;
    std::vector<std::uint32_t> displays;
    for (const auto& output : connection_->outputs()) {
      if (!output->name.empty()) displays.push_back(orvelle::wayland::OutputId(output->name));
    }
    return displays;
  }

  std::optional<DisplayModeSize> currentMode(std::uint32_t display) override {
    const orvelle::wayland::Output* output = find(display);
    if (output == nullptr || output->pixelWidth <= 0 || output->pixelHeight <= 0) {
      return std::nullopt;
    }
    return DisplayModeSize{static_cast<std::size_t>(output->pixelWidth),
                           static_cast<std::size_t>(output->pixelHeight)};
  }

  std::vector<DisplayMode> allModes(std::uint32_t display) override {
    std::vector<DisplayMode> modes;
    const orvelle::wayland::Output* output = find(display);
    if (output == nullptr) return modes;
    if (const Head* head = manager() ? manager_->head(output->name) : nullptr) {
      for (const HeadMode& mode : head->modes) {
        const auto width = static_cast<std::size_t>(std::max(mode.width, 0));
        const auto height = static_cast<std::size_t>(std::max(mode.height, 0));
        modes.push_back({ModeId(width, height), width, height, true});
      }
    }
    if (modes.empty()) {
      const nlohmann::json described = swayOutput(display);
      if (described.is_object()) {
        for (const auto& mode : described.value("modes", nlohmann::json::array())) {
          const std::size_t width = mode.value("width", 0u);
          const std::size_t height = mode.value("height", 0u);
          modes.push_back({ModeId(width, height), width, height, true});
        }
      }
    }
    if (modes.size() <= 1) {
      for (const auto& [width, height] : kCustomSizes) {
        modes.push_back({ModeId(width, height), width, height, true});
      }
    }
    return modes;
  }

  int setMode(std::uint32_t display, std::uint32_t mode) override {
    const orvelle::wayland::Output* output = find(display);
    if (output == nullptr) return 1;
    const int width = static_cast<int>(mode >> 16);
    const int height = static_cast<int>(mode & 0xffff);
    if (manager() && manager_->switchMode(output->name, width, height)) return 0;
    if (!sway_) return 2;
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const auto answer =
        orvelle::wayland::SwayRequest(*sway_, orvelle::wayland::SwayMessage::kRunCommand,
                                      "output " + output->name + " mode " + size);
    const bool applied =
        answer && answer->is_array() && !answer->empty() && (*answer)[0].value("success", false);
    return applied ? 0 : 2;
  }

  std::optional<Rect> displayBounds(std::uint32_t display) override {
    // Read again: a switch just made moves the layout.
    if (!connect() || !connection_->roundtrip()) return std::nullopt;
    const orvelle::wayland::Output* output = find(display);
    if (output == nullptr) return std::nullopt;
    return Rect{double(output->x), double(output->y), double(output->width),
                double(output->height)};
  }

  std::vector<OnScreenWindow> onScreenWindows() override {
    std::vector<OnScreenWindow> windows;
    if (!sway_) return windows;
    const auto tree =
        orvelle::wayland::SwayRequest(*sway_, orvelle::wayland::SwayMessage::kGetTree);
    if (!tree) return windows;
    for (const auto& window : orvelle::wayland::SwayWindows(*tree)) {
      if (!window.visible) continue;
      // The client's own area, as the window helper measures the window.
      windows.push_back({window.id, window.content});
    }
    return windows;
  }

 private:
  // Connects on first use: a clipboard request never needs the outputs.
  bool connect() {
    if (!connection_) connection_ = orvelle::wayland::Connection::open();
    return connection_ != nullptr;
  }

  // The output manager, bound on first use; null when the compositor has none.
  OutputManager* manager() {
    if (!managerBound_ && connect()) {
      managerBound_ = true;
      manager_ = OutputManager::open(*connection_);
    }
    return manager_.get();
  }

  const orvelle::wayland::Output* find(std::uint32_t display) {
    if (!connect()) return nullptr;
    for (const auto& output : connection_->outputs()) {
      if (orvelle::wayland::OutputId(output->name) == display) return output.get();
    }
    return nullptr;
  }

  // sway's description of the output, null when sway does not answer.
  nlohmann::json swayOutput(std::uint32_t display) {
    const orvelle::wayland::Output* output = find(display);
    if (output == nullptr || !sway_) return nullptr;
    const auto outputs =
        orvelle::wayland::SwayRequest(*sway_, orvelle::wayland::SwayMessage::kGetOutputs);
    if (!outputs || !outputs->is_array()) return nullptr;
    for (const auto& described : *outputs) {
      if (described.value("name", "") == output->name) return described;
    }
    return nullptr;
  }

  std::unique_ptr<orvelle::wayland::Connection> connection_;
  std::unique_ptr<OutputManager> manager_;
  bool managerBound_ = false;
  std::optional<std::string> sway_;
};

}  // namespace
}  // namespace wayland

std::unique_ptr<DisplayPlatform> MakeWaylandDisplays() {
  return std::make_unique<wayland::WaylandDisplays>();
}

}  // namespace orvelle::display_tool
