/*
 * Decides whether an earlier capture can answer a new request. The stored key and look are
 * compared with the new ones, the stored source can be looked at ahead of the request, and the
 * stored capture is dropped once its source is gone.
 */
#include "capture_reuse.h"

#include <algorithm>

namespace orvelle::window_helper {
namespace {

bool SameRect(const Rect& a, const Rect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// The frame and the floating-point members are compared exactly, so a window moved by one point
// already counts as a different request.
bool SameKey(const CaptureKey& a, const CaptureKey& b) {
  const CaptureConfiguration& ca = a.configuration;
  const CaptureConfiguration& cb = b.configuration;
  return a.source.kind == b.source.kind && a.source.id == b.source.id &&
         SameRect(a.source.frame, b.source.frame) && ca.width == cb.width &&
         ca.height == cb.height && ca.showsCursor == cb.showsCursor &&
         ca.ignoresShadow == cb.ignoresShadow && a.pixelScale == b.pixelScale && a.jpeg == b.jpeg &&
         a.quality == b.quality;
}

}  // namespace

bool Reusable(const std::optional<LastCapture>& last, const CaptureKey& key,
              const std::optional<SourceLook>& now) {
  // Without a look from the desktop there is no proof that nothing changed, so an empty `now`
  // refuses reuse.
  return last && now && SameKey(last->key, key) && last->look == *now;
}

std::optional<EarlyLook> EarlyLookFor(const std::optional<LastCapture>& last) {
  if (!last) return std::nullopt;
  EarlyLook early;
  early.source = last->key.source;
  early.withPointer = last->key.configuration.showsCursor;
  return early;
}

void ForgetVanished(std::optional<LastCapture>& last, const Content& content) {
  if (!last) return;
  // The kind picks the list to search: a window with the same number does not keep a display's
  // capture alive.
  const std::uint32_t id = last->key.source.id;
  const bool present =
      last->key.source.kind == CaptureSource::Kind::kDisplay
          ? std::any_of(content.displays.begin(), content.displays.end(),
                        [id](const DisplayInfo& display) { return display.id == id; })
          : std::any_of(content.windows.begin(), content.windows.end(),
                        [id](const WindowInfo& window) { return window.id == id; });
  if (!present) last.reset();
}

}  // namespace orvelle::window_helper
