#include "x11_mode_switch.h"

#include <algorithm>
#include <vector>

#include "randr_handles.h"
#include "x_error_trap.h"

namespace orvelle::display_tool {

namespace {

// When the output or its CRTC cannot be read, or it has none: the configuration cannot be applied.
constexpr int kUnavailable = RRSetConfigFailed;

struct Size {
  int width = 0;
  int height = 0;
};

// The area a mode covers on the screen, turned with the CRTC.
Size ModeSize(const XRRScreenResources& resources, RRMode id, Rotation rotation) {
  const XRRModeInfo* m = FindMode(resources, id);
  if (!m) return {};
  bool sideways = rotation & (RR_Rotate_90 | RR_Rotate_270);
  return sideways ? Size{int(m->height), int(m->width)} : Size{int(m->width), int(m->height)};
}

class ServerGrab {
 public:
  explicit ServerGrab(Display* display) : display_(display) { XGrabServer(display_); }
  ~ServerGrab() {
    XUngrabServer(display_);
    XSync(display_, False);
  }

 private:
  Display* display_;
};

// One CRTC's configuration, as read before the switch or as wanted after it.
struct CrtcConfig {
  RRCrtc crtc = None;
  int x = 0;
  int y = 0;
  RRMode mode = None;
  Rotation rotation = RR_Rotate_0;
  std::vector<RROutput> outputs;
};

int Apply(Display* display, XRRScreenResources* resources, const CrtcConfig& c, XErrorTrap& trap) {
  Status status =
      XRRSetCrtcConfig(display, resources, c.crtc, CurrentTime, c.x, c.y, c.mode, c.rotation,
                       const_cast<RROutput*>(c.outputs.data()), static_cast<int>(c.outputs.size()));
  int error = trap.check();
  return status != RRSetConfigSuccess ? status : error;
}

int Disable(Display* display, XRRScreenResources* resources, RRCrtc crtc, XErrorTrap& trap) {
  return Apply(display, resources, {crtc, 0, 0, None, RR_Rotate_0, {}}, trap);
}

int Resize(Display* display, Window root, Size size, XErrorTrap& trap) {
  // Keep the screen's physical density: the size in millimetres scales with the pixels.
  int screen = DefaultScreen(display);
  double mmPerPixelX = double(DisplayWidthMM(display, screen)) / DisplayWidth(display, screen);
  double mmPerPixelY = double(DisplayHeightMM(display, screen)) / DisplayHeight(display, screen);
  XRRSetScreenSize(display, root, size.width, size.height, int(size.width * mmPerPixelX + 0.5),
                   int(size.height * mmPerPixelY + 0.5));
  return trap.check();
}

}  // namespace

namespace {

// Every lit CRTC's configuration, as read before the switch.
std::vector<CrtcConfig> LitCrtcs(Display* display, XRRScreenResources* resources,
                                 XErrorTrap& trap) {
  std::vector<CrtcConfig> lit;
  for (int i = 0; i < resources->ncrtc; ++i) {
    CrtcInfo info(XRRGetCrtcInfo(display, resources, resources->crtcs[i]));
    if (trap.check() || !info || info->mode == None) continue;
    lit.push_back({resources->crtcs[i], info->x, info->y, info->mode, info->rotation,
                   std::vector<RROutput>(info->outputs, info->outputs + info->noutput)});
  }
  return lit;
}

// The monitors stay edge to edge, as the desktops' own display settings keep them: those that
// began at or beyond the changed one's right edge move with it by its change in width, those at or
// below its bottom edge by its change in height. Monitors beside it elsewhere stay.
void KeepEdgeToEdge(std::vector<CrtcConfig>& crtcs, const CrtcConfig& changed, Size before,
                    Size after) {
  for (CrtcConfig& c : crtcs) {
    if (c.crtc == changed.crtc) continue;
    if (c.x >= changed.x + before.width) c.x += after.width - before.width;
    if (c.y >= changed.y + before.height) c.y += after.height - before.height;
  }
}

Size Rect(const XRRScreenResources& resources, const std::vector<CrtcConfig>& crtcs) {
  Size bounds;
  for (const CrtcConfig& c : crtcs) {
    Size size = ModeSize(resources, c.mode, c.rotation);
    bounds.width = std::max(bounds.width, c.x + size.width);
    bounds.height = std::max(bounds.height, c.y + size.height);
  }
  return bounds;
}

bool SameConfig(const CrtcConfig& a, const CrtcConfig& b) {
  return a.x == b.x && a.y == b.y && a.mode == b.mode;
}

}  // namespace

int SwitchOutputMode(Display* display, Window root, RROutput output, RRMode mode) {
  ServerGrab grab(display);
  XErrorTrap trap(display);
  ScreenResources resources(XRRGetScreenResourcesCurrent(display, root));
  if (trap.check() || !resources) return kUnavailable;
  OutputInfo info(XRRGetOutputInfo(display, resources.get(), output));
  if (trap.check() || !info || info->crtc == None) return kUnavailable;

  const std::vector<CrtcConfig> before = LitCrtcs(display, resources.get(), trap);
  auto target = std::find_if(before.begin(), before.end(),
                             [&](const CrtcConfig& c) { return c.crtc == info->crtc; });
  if (target == before.end()) return kUnavailable;
  std::vector<CrtcConfig> after = before;
  CrtcConfig& changed = after[target - before.begin()];
  changed.mode = mode;
  KeepEdgeToEdge(after, changed, ModeSize(*resources, target->mode, target->rotation),
                 ModeSize(*resources, mode, target->rotation));

  // The screen must hold every lit CRTC in its new place.
  const Size oldScreen{DisplayWidth(display, DefaultScreen(display)),
                       DisplayHeight(display, DefaultScreen(display))};
  Size newScreen = Rect(*resources, after);
  int minWidth, minHeight, maxWidth, maxHeight;
  if (XRRGetScreenSizeRange(display, root, &minWidth, &minHeight, &maxWidth, &maxHeight)) {
    newScreen.width = std::max(newScreen.width, minWidth);
    newScreen.height = std::max(newScreen.height, minHeight);
  }
  trap.check();

  std::vector<bool> changes(after.size());
  for (std::size_t i = 0; i < after.size(); ++i) changes[i] = !SameConfig(after[i], before[i]);
  const bool grows = newScreen.width > oldScreen.width || newScreen.height > oldScreen.height;
  const bool resized = newScreen.width != oldScreen.width || newScreen.height != oldScreen.height;
  const bool othersMove = std::count(changes.begin(), changes.end(), true) > 1;
  int error = 0;
  if (grows || othersMove) {
    // A CRTC may never reach outside the screen: the changing ones go dark while the screen takes
    // its new size.
    for (std::size_t i = 0; i < after.size() && !error; ++i) {
      if (changes[i]) error = Disable(display, resources.get(), after[i].crtc, trap);
    }
    if (!error && resized) error = Resize(display, root, newScreen, trap);
    for (std::size_t i = 0; i < after.size() && !error; ++i) {
      if (changes[i]) error = Apply(display, resources.get(), after[i], trap);
    }
  } else {
    error = Apply(display, resources.get(), changed, trap);
    if (!error && resized) error = Resize(display, root, newScreen, trap);
  }
  if (error) {
    for (std::size_t i = 0; i < after.size(); ++i) {
      if (changes[i]) Disable(display, resources.get(), after[i].crtc, trap);
    }
    Resize(display, root, oldScreen, trap);
    for (std::size_t i = 0; i < before.size(); ++i) {
      if (changes[i]) Apply(display, resources.get(), before[i], trap);
    }
  }
  return error;
}

}  // namespace orvelle::display_tool
