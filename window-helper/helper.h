#pragma once
// What every operation of the helper works with: the desktop, the main thread, the encoders and
// the drag state.

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "capture_reuse.h"
#include "desktop.h"
#include "main_thread.h"
#include "platform_work.h"
#include "pointer_state.h"

namespace orvelle::window_helper {

struct Encoders {
  std::function<std::optional<std::vector<std::uint8_t>>(const ImageView&, double factor)> jpeg;
  std::function<std::optional<std::vector<std::uint8_t>>(const ImageView&)> png;
};

// EncodeJpeg and EncodePng of image_encoding.h.
Encoders RealEncoders();

struct Helper {
  Helper(Desktop& desktop, MainThread& mainThread, Encoders encoders)
      : desktop(desktop), mainThread(mainThread), encoders(std::move(encoders)) {}

  Desktop& desktop;
  MainThread& mainThread;
  Encoders encoders;
  // How long the reader waits for the platform's completions.
  double contentTimeout = 10;
  double captureTimeout = 10;
  PointerState pointer;
  // The last capture's reply, reused while the desktop reports no change (reader thread only).
  std::optional<LastCapture> lastCapture;
  // The snapshot and capture calls, waited for with the timeouts above. Last, so that it ends,
  // with the call it may still be running, before anything that call uses.
  PlatformWork platformWork;
};

}  // namespace orvelle::window_helper
