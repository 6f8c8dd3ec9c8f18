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

int SwitchOutputMode(Display* display, Window root, RROutput output, RRMode mode) {
  ServerGrab grab(display);
  XErrorTrap trap(display);
  ScreenResources resources(XRRGetScreenResourcesCurrent(display, root));
  if (trap.check() || !resources) return kUnavailable;
  OutputInfo info(XRRGetOutputInfo(display, resources.get(), output));
  if (trap.check() || !info || info->crtc == None) return kUnavailable;
  CrtcInfo crtc(XRRGetCrtcInfo(display, resources.get(), info->crtc));
  if (trap.check() || !crtc) return kUnavailable;

  CrtcConfig before;
  before.crtc = info->crtc;
  before.x = crtc->x;
  before.y = crtc->y;
  before.mode = crtc->mode;
  before.rotation = crtc->rotation;
  before.outputs.assign(crtc->outputs, crtc->outputs + crtc->noutput);
  CrtcConfig after = before;
  after.mode = mode;

  // The screen must hold every lit CRTC, this one at its new size.
  Size oldScreen{DisplayWidth(display, DefaultScreen(display)),
                 DisplayHeight(display, DefaultScreen(display))};
  Size newScreen;
  for (int i = 0; i < resources->ncrtc; ++i) {
    RRCrtc id = resources->crtcs[i];
    int x, y;
    Size size;
    if (id == before.crtc) {
      x = after.x, y = after.y, size = ModeSize(*resources, mode, after.rotation);
    } else {
      CrtcInfo other(XRRGetCrtcInfo(display, resources.get(), id));
      if (trap.check() || !other || other->mode == None) continue;
      x = other->x, y = other->y, size = Size{int(other->width), int(other->height)};
    }
    newScreen.width = std::max(newScreen.width, x + size.width);
    newScreen.height = std::max(newScreen.height, y + size.height);
  }
  int minWidth, minHeight, maxWidth, maxHeight;
  if (XRRGetScreenSizeRange(display, root, &minWidth, &minHeight, &maxWidth, &maxHeight)) {
    newScreen.width = std::max(newScreen.width, minWidth);
    newScreen.height = std::max(newScreen.height, minHeight);
  }
  trap.check();

  bool grows = newScreen.width > oldScreen.width || newScreen.height > oldScreen.height;
  bool resized = newScreen.width != oldScreen.width || newScreen.height != oldScreen.height;
  int error = 0;
  if (grows) {
    // A CRTC may never reach outside the screen: take it down while the screen grows.
    error = Disable(display, resources.get(), before.crtc, trap);
    if (!error) error = Resize(display, root, newScreen, trap);
    if (!error) error = Apply(display, resources.get(), after, trap);
  } else {
    error = Apply(display, resources.get(), after, trap);
    if (!error && resized) error = Resize(display, root, newScreen, trap);
  }
  if (error) {
    Disable(display, resources.get(), before.crtc, trap);
    Resize(display, root, oldScreen, trap);
    Apply(display, resources.get(), before, trap);
  }
  return error;
}

}  // namespace orvelle::display_tool
