#pragma once
// The least work a display capture can be: MIT-SHM of the root, libyuv box scaling when the output
// is smaller, TurboJPEG at quality 86 with 4:2:0, Base64 straight into the reply line, one write
// into a pipe that another thread drains. The helper is measured against it.

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvelle::bench {

class FloorPipeline {
 public:
  FloorPipeline(const std::string& display, int width, int height, int outputWidth,
                int outputHeight);
  ~FloorPipeline();
  FloorPipeline(const FloorPipeline&) = delete;
  FloorPipeline& operator=(const FloorPipeline&) = delete;

  bool ok() const { return ok_; }
  // One frame, captured, encoded, written and read back by the draining thread; its seconds.
  double frame();

  // The root picture itself (BGRX, stride width * 4), captured afresh.
  const std::uint8_t* captureRaw();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool ok_ = false;
};

}  // namespace orvelle::bench
