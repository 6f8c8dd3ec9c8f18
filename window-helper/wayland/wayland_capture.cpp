// Pictures through wlr screen copy into a shared-memory buffer kept between captures. A display
// is its whole output, with the pointer composited by the compositor when asked for. wlroots
// cannot copy a covered window, so a window is activated (raised) first and its region of the
// output copied: what lies over it after that shows too.

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>

#include <cmath>

#include "capture_delivery.h"
#include "wayland/output_id.h"
#include "wayland_desktop_impl.h"

namespace orvelle::window_helper::wayland {
namespace {

// Applies to each wait separately. copyFrame waits twice, once for the description and once for
// the picture, so it can take up to twice this long.
constexpr double kFrameLimit = 5.0;  // seconds

// What the compositor has told about one copy so far. The callbacks fill it while copyFrame
// dispatches events, and copyFrame's waits end on `described`, `ready` or `failed`.
struct Frame {
  bool described = false;
  std::uint32_t format = 0;
  int width = 0;
  int height = 0;
  int stride = 0;
  bool yInverted = false;
  bool ready = false;
  bool failed = false;
};

Frame& Of(void* data) { return *static_cast<Frame*>(data); }

void OnBuffer(void* data, zwlr_screencopy_frame_v1*, std::uint32_t format, std::uint32_t width,
              std::uint32_t height, std::uint32_t stride) {
  Frame& frame = Of(data);
  frame.described = true;
  frame.format = format;
  frame.width = static_cast<int>(width);
  frame.height = static_cast<int>(height);
  frame.stride = static_cast<int>(stride);
}
void OnFlags(void* data, zwlr_screencopy_frame_v1*, std::uint32_t flags) {
  // Flags is a set of bits, of which only the one for a picture stored bottom row first matters
  // here.
  Of(data).yInverted = (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
}
void OnReady(void* data, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {
  Of(data).ready = true;
}
void OnFailed(void* data, zwlr_screencopy_frame_v1*) { Of(data).failed = true; }
void OnDamage(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t,
              std::uint32_t) {}
void OnDmabuf(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {}
void OnBufferDone(void*, zwlr_screencopy_frame_v1*) {}

// The entries are positional and must follow the order of the protocol's events. The last three
// belong to later protocol versions than the one bound, but an event that arrives for an empty
// entry would abort the program.
const zwlr_screencopy_frame_v1_listener kFrameListener = {OnBuffer, OnFlags,  OnReady,     OnFailed,
                                                          OnDamage, OnDmabuf, OnBufferDone};

// Memory order B, G, R, X/A: what the encoders read as is.
bool Bgrx(std::uint32_t format) {
  // The names describe a little-endian 32-bit word, so XRGB lies in memory as B, G, R, X. Alpha
  // and padding are treated alike.
  return format == WL_SHM_FORMAT_XRGB8888 || format == WL_SHM_FORMAT_ARGB8888;
}
// Memory order R, G, B, X/A: converted.
bool Rgbx(std::uint32_t format) {
  return format == WL_SHM_FORMAT_XBGR8888 || format == WL_SHM_FORMAT_ABGR8888;
}

}  // namespace

float WaylandDesktop::pointPixelScale(const CaptureSource& source) {
  std::lock_guard lock(mutex_);
  // The middle of the source decides: a window that spans two outputs gets the scale of the one
  // that holds its centre. Outside every output the scale is taken as 1.
  const orvelle::wayland::Output* output =
      outputAt(source.frame.x + source.frame.width / 2, source.frame.y + source.frame.height / 2);
  return output != nullptr ? static_cast<float>(output->scale) : 1.0f;
}

std::optional<SourceLook> WaylandDesktop::look(const CaptureSource&, bool) {
  // Screen copy tells no changes without copying: every capture is taken afresh.
  return std::nullopt;
}

void WaylandDesktop::capture(const CaptureSource& source, const CaptureConfiguration& configuration,
                             CaptureCompletion done) {
  // Held until the completion returns: the picture lives in frameBuffer_, converted_ or scaled_.
  std::lock_guard captureLock(captureMutex_);
  ImageView image;
  std::optional<std::string> error;
  {
    // Taken after captureMutex_ and released before the delivery, so that encoding a picture does
    // not hold up other calls that need the connection. captureMutex_ alone protects the pixels
    // from then on.
    std::lock_guard lock(mutex_);
    zwlr_screencopy_frame_v1* frame = nullptr;
    if (!connected()) {
      error = unavailable();
    } else if (source.kind == CaptureSource::Kind::kDisplay) {
      const orvelle::wayland::Output* output = nullptr;
      for (const auto& candidate : connection_->outputs()) {
        if (orvelle::wayland::OutputId(candidate->name) == source.id) output = candidate.get();
      }
      if (output == nullptr) {
        error = "The display is no longer connected.";
      } else {
        frame = zwlr_screencopy_manager_v1_capture_output(
            screencopy_, configuration.showsCursor ? 1 : 0, output->output);
      }
    } else {
      // Read afresh, because the window may have closed or been minimised since the caller got its
      // source.
      const std::vector<Window> windows = readWindows();
      const auto window = std::find_if(windows.begin(), windows.end(),
                                       [&](const Window& w) { return w.id == source.id; });
      const Rect& area = source.frame;
      const orvelle::wayland::Output* output =
          outputAt(area.x + area.width / 2, area.y + area.height / 2);
      // The order of the checks matters: the iterator may be dereferenced only after the
      // comparison with end(), and activate() comes last because it changes what the user sees,
      // which a capture that is bound to fail should not do.
      if (window == windows.end() || !window->onScreen) {
        error = "The window is not on screen (minimised, or on another workspace).";
      } else if (output == nullptr) {
        error = "The window is on no display.";
      } else if (!activate(*window)) {
        error = "The window could not be brought to the front to be captured.";
      } else {
        // The protocol wants the region relative to the output, while the source's frame is in
        // layout coordinates: x 1380 on an output that starts at 1280 becomes 100. The 0 leaves
        // the pointer out of window pictures, whatever the configuration says.
        frame = zwlr_screencopy_manager_v1_capture_output_region(
            screencopy_, 0, output->output, static_cast<int>(std::lround(area.x - output->x)),
            static_cast<int>(std::lround(area.y - output->y)),
            static_cast<int>(std::lround(area.width)), static_cast<int>(std::lround(area.height)));
      }
    }
    // The branches above that start no copy have set the error themselves.
    if (frame != nullptr) error = copyFrame(frame, image);
  }
  DeliverCapture(image, std::move(error), configuration, scaled_, done);
}

// Runs the two steps of the protocol: the compositor first describes the buffer it needs, then
// copies into the one it is given. Returns the error, or nothing once `image` is set. The view
// borrows its pixels, so it holds only until the next capture. The caller must hold both locks.
std::optional<std::string> WaylandDesktop::copyFrame(zwlr_screencopy_frame_v1* handle,
                                                     ImageView& image) {
  Frame frame;
  zwlr_screencopy_frame_v1_add_listener(handle, &kFrameListener, &frame);
  std::optional<std::string> error;
  if (!connection_->dispatchUntil([&] { return frame.described || frame.failed; }, kFrameLimit) ||
      frame.failed) {
    // A wait that ends without an answer may mean a slow compositor or a lost connection, and
    // connected() tells which message fits.
    error = connected() ? "The compositor did not copy the screen." : unavailable();
  } else if (!Bgrx(frame.format) && !Rgbx(frame.format)) {
    error = "The compositor's pixel format is not supported.";
  } else if (auto failure = frameBuffer_.reserve(connection_->shm(), frame.format, frame.width,
                                                 frame.height, frame.stride)) {
    error = std::move(failure);
  } else {
    // The buffer has to match the described format, size and stride exactly. The protocol treats a
    // mismatch as an error that ends the whole connection, so the copy is requested only after
    // reserve() has succeeded.
    zwlr_screencopy_frame_v1_copy(handle, frameBuffer_.buffer());
    if (!connection_->dispatchUntil([&] { return frame.ready || frame.failed; }, kFrameLimit) ||
        frame.failed) {
      error = connected() ? "The compositor did not copy the screen." : unavailable();
    }
  }
  // Reached on success and failure alike. The listener points at the local `frame`, so the handle
  // must not outlive this function.
  zwlr_screencopy_frame_v1_destroy(handle);
  if (error) return error;

  image = ImageView{frameBuffer_.data(), frame.width, frame.height,
                    static_cast<std::size_t>(frame.stride)};
  // The common case needs no second copy: the view points straight into the shared memory.
  if (Bgrx(frame.format) && !frame.yInverted) return std::nullopt;
  // Reordered or flipped into a picture of its own (a negative height flips).
  const std::size_t stride = static_cast<std::size_t>(frame.width) * 4;
  // The rows are packed here, 5120 bytes for a width of 1280, even if the compositor's stride is
  // longer.
  converted_.resize(stride * frame.height);
  const int height = frame.yInverted ? -frame.height : frame.height;
  // libyuv also names formats by the little-endian word: its ABGR is R, G, B, A in memory and its
  // ARGB is B, G, R, A. Both calls therefore end in the order the encoders read, and the first
  // only copies or flips.
  const int result = Bgrx(frame.format)
                         ? libyuv::ARGBCopy(frameBuffer_.data(), frame.stride, converted_.data(),
                                            static_cast<int>(stride), frame.width, height)
                         : libyuv::ABGRToARGB(frameBuffer_.data(), frame.stride, converted_.data(),
                                              static_cast<int>(stride), frame.width, height);
  if (result != 0) return "The captured picture could not be converted.";
  image = ImageView{converted_.data(), frame.width, frame.height, stride};
  return std::nullopt;
}

}  // namespace orvelle::window_helper::wayland
