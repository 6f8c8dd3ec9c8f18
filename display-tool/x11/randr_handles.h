/*
 * Frees RandR replies through unique_ptr with the Xrandr function that belongs to each type, and
 * finds a mode's details by its id.
 */
#pragma once
// Owners for RandR replies, and mode lookup. Include only from x11/ sources.

#include <memory>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace orvelle::display_tool {

template <typename T, auto Free>
struct XRRFreer {
  void operator()(T* p) const {
    if (p) Free(p);
  }
};
using ScreenResources =
    std::unique_ptr<XRRScreenResources, XRRFreer<XRRScreenResources, XRRFreeScreenResources>>;
using OutputInfo = std::unique_ptr<XRROutputInfo, XRRFreer<XRROutputInfo, XRRFreeOutputInfo>>;
using CrtcInfo = std::unique_ptr<XRRCrtcInfo, XRRFreer<XRRCrtcInfo, XRRFreeCrtcInfo>>;

// Null when the id is not in the list. The result points into resources and must not outlive it.
inline const XRRModeInfo* FindMode(const XRRScreenResources& resources, RRMode id) {
  for (int i = 0; i < resources.nmode; ++i) {
    if (resources.modes[i].id == id) return &resources.modes[i];
  }
  return nullptr;
}

}  // namespace orvelle::display_tool
