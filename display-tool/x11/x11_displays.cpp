/*
 * Answers questions about monitors, modes and windows over one Xlib connection that opens on first
 * use. readMonitors fetches the screen resources and the monitor list and keeps both.
 * activeDisplays, setMode and displayBounds read them afresh, while currentMode and allModes work
 * from what was kept, so one of the others must have succeeded first. Requests made here for RandR
 * data run under an error trap, and a failed one becomes an empty answer or a failure status.
 */
#include "x11_displays.h"

#include <algorithm>

#include "randr_handles.h"
#include "x11/xlib_display.h"
#include "x11_mode_switch.h"
#include "x11_windows.h"
#include "x_error_trap.h"

namespace orvelle::display_tool {

namespace {

struct DisplayCloser {
  void operator()(Display* d) const { orvelle::x11::CloseDisplay(d); }
};

// Plain copies of the values, so an entry stays usable after the RandR reply it came from is
// freed.
struct Monitor {
  std::uint32_t name = 0;
  Rect bounds;
  RROutput output = None;  // the first output, whose modes the monitor offers
};

// A reply, or nothing when the request raised an X error: Xlib then gives none. A reply that
// arrived stands even when the connection broke after it, and is the caller's to free.
template <typename F>
auto Trapped(Display* display, F request) {
  // Stays in place until the request has returned, which covers errors that come in while Xlib
  // waits for the reply.
  XErrorTrap trap(display);
  return request();
}

class X11Displays : public DisplayPlatform {
 public:
  std::optional<std::vector<std::uint32_t>> activeDisplays() override {
    if (!connect()) return std::nullopt;
    auto monitors = readMonitors();
    if (!monitors) return std::nullopt;
    std::vector<std::uint32_t> names;
    for (const auto& m : *monitors) names.push_back(m.name);
    return names;
  }

  std::optional<DisplayModeSize> currentMode(std::uint32_t display) override {
    auto output = outputInfo(display);
    // An output without a CRTC is not showing anything, so it has no current mode.
    if (!output || output->crtc == None) return std::nullopt;
    CrtcInfo crtc(Trapped(display_.get(), [&] {
      return XRRGetCrtcInfo(display_.get(), resources_.get(), output->crtc);
    }));
    if (!crtc || crtc->mode == None) return std::nullopt;
    const XRRModeInfo* mode = FindMode(*resources_, crtc->mode);
    if (!mode) return std::nullopt;
    // The size is the mode's own, before rotation: a 1920x1080 mode turned by 90 degrees is still
    // 1920x1080 here, while displayBounds reports 1080x1920.
    return DisplayModeSize{mode->width, mode->height};
  }

  std::vector<DisplayMode> allModes(std::uint32_t display) override {
    std::vector<DisplayMode> modes;
    auto output = outputInfo(display);
    if (!output) return modes;
    for (int i = 0; i < output->nmode; ++i) {
      const XRRModeInfo* info = FindMode(*resources_, output->modes[i]);
      if (!info) continue;
      // Interlaced and double-scan modes stay in the list but are marked, so the caller can still
      // see that they exist.
      bool usable = !(info->modeFlags & (RR_Interlace | RR_DoubleScan));
      modes.push_back({static_cast<std::uint32_t>(info->id), info->width, info->height, usable});
    }
    return modes;
  }

  // Returns 0 on success, otherwise a RandR status or an X error code from the switch. The kept
  // monitors and resources are those from before the switch until the next read.
  int setMode(std::uint32_t display, std::uint32_t mode) override {
    if (!connect()) return RRSetConfigFailed;
    auto monitors = readMonitors();
    if (!monitors) return RRSetConfigFailed;
    auto it = std::find_if(monitors->begin(), monitors->end(),
                           [&](const Monitor& m) { return m.name == display; });
    if (it == monitors->end() || it->output == None) return RRSetConfigFailed;
    return SwitchOutputMode(display_.get(), root_, it->output, mode);
  }

  std::optional<Rect> displayBounds(std::uint32_t display) override {
    if (!connect()) return std::nullopt;
    auto monitors = readMonitors();
    if (!monitors) return std::nullopt;
    for (const auto& m : *monitors) {
      if (m.name == display) return m.bounds;
    }
    return std::nullopt;
  }

  std::vector<OnScreenWindow> onScreenWindows() override {
    if (!connect()) return {};
    return ClientWindowsOnScreen(display_.get(), root_);
  }

 private:
  // Tries once and remembers the outcome, so a failed attempt is not repeated. RandR 1.5 is
  // required for every operation, the window list included, because they all start here.
  bool connect() {
    if (!tried_) {
      tried_ = true;
      display_.reset(orvelle::x11::OpenDisplay());
      int event, error, major = 0, minor = 0;
      if (display_ && XRRQueryExtension(display_.get(), &event, &error) &&
          XRRQueryVersion(display_.get(), &major, &minor)) {
        // Monitors arrived with RandR 1.5.
        randr_ = major > 1 || (major == 1 && minor >= 5);
      }
      if (display_) root_ = DefaultRootWindow(display_.get());
    }
    return display_ && randr_;
  }

  // The active monitors now, in the server's order; also refreshes the screen resources.
  std::optional<std::vector<Monitor>> readMonitors() {
    Display* d = display_.get();
    // Replaces the kept resources even when the request fails. They are then null, which makes
    // outputInfo refuse the older monitor list still in monitors_.
    resources_.reset(
        Trapped(display_.get(), [&] { return XRRGetScreenResourcesCurrent(d, root_); }));
    if (!resources_) return std::nullopt;
    int count = -1;  // stays negative when the request fails
    XRRMonitorInfo* infos =
        Trapped(display_.get(), [&] { return XRRGetMonitors(d, root_, True, &count); });
    // A null list alone does not tell failure from a screen without monitors. Only a count of 0
    // means the latter and gives an empty list.
    if (!infos) return count == 0 ? std::optional(std::vector<Monitor>{}) : std::nullopt;
    std::vector<Monitor> monitors;
    for (int i = 0; i < count; ++i) {
      const XRRMonitorInfo& m = infos[i];
      monitors.push_back({static_cast<std::uint32_t>(m.name),
                          {double(m.x), double(m.y), double(m.width), double(m.height)},
                          m.noutput > 0 ? m.outputs[0] : None});
    }
    XRRFreeMonitors(infos);
    // Kept for outputInfo, which looks names up here without asking the server again.
    monitors_ = monitors;
    return monitors;
  }

  // The first output of an active monitor, from the list that activeDisplays() read.
  OutputInfo outputInfo(std::uint32_t display) {
    // Resources are null until a first successful read, so an early call ends here.
    if (!connect() || !resources_) return nullptr;
    auto it = std::find_if(monitors_.begin(), monitors_.end(),
                           [&](const Monitor& m) { return m.name == display; });
    if (it == monitors_.end() || it->output == None) return nullptr;
    return OutputInfo(Trapped(display_.get(), [&] {
      return XRRGetOutputInfo(display_.get(), resources_.get(), it->output);
    }));
  }

  std::unique_ptr<Display, DisplayCloser> display_;
  bool tried_ = false;
  bool randr_ = false;
  Window root_ = None;
  ScreenResources resources_;
  std::vector<Monitor> monitors_;
};

}  // namespace

std::unique_ptr<DisplayPlatform> MakeX11Displays() { return std::make_unique<X11Displays>(); }

}  // namespace orvelle::display_tool
