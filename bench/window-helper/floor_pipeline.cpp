/*
 * Times a minimal capture-to-reply path on an X display. The constructor acquires the shared
 * segment, JPEG compressor, buffers, pipe and reader thread once, so a frame pays only for the
 * work itself. Each frame goes from the shared pixels, through scaling if sizes differ, into a
 * JPEG and then a JSON line written to a pipe. The reader thread signals a semaphore when the
 * line's end arrives, which stops the clock. Frames may be requested only once ok() is true.
 */
#include "floor_pipeline.h"

#include <libyuv/scale_argb.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <xcb/shm.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <semaphore>
#include <thread>

#include "base64.h"

namespace orvelle::bench {

struct FloorPipeline::Impl {
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = 0;
  xcb_shm_seg_t segment = 0;
  std::uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  int outputWidth = 0;
  int outputHeight = 0;
  // Stays empty when input and output sizes match; frame() takes that as the sign to skip scaling.
  std::vector<std::uint8_t> scaled;
  tjhandle jpeg = nullptr;
  std::vector<unsigned char> jpegBuffer;
  int pipeIn = -1;
  int pipeOut = -1;
  std::thread drainer;
  // Starts at zero, so frame() blocks until drain() has seen the newline of the line just written.
  std::binary_semaphore lineRead{0};

  // The write end closes first: that gives drain() its end of file, without which join() would
  // wait forever. The read end closes only after the thread has stopped using it.
  ~Impl() {
    if (pipeIn >= 0) close(pipeIn);
    if (drainer.joinable()) drainer.join();
    if (pipeOut >= 0) close(pipeOut);
    if (jpeg != nullptr) tjDestroy(jpeg);
    if (pixels != nullptr) shmdt(pixels);
    if (connection != nullptr) xcb_disconnect(connection);
  }

  void drain() {
    std::vector<char> chunk(1 << 16);
    for (;;) {
      const ssize_t n = read(pipeOut, chunk.data(), chunk.size());
      if (n <= 0) return;
      // A long line arrives in many chunks, and only the one holding its final newline wakes
      // frame().
      if (std::memchr(chunk.data(), '\n', static_cast<std::size_t>(n)) != nullptr) {
        lineRead.release();
      }
    }
  }
};

FloorPipeline::FloorPipeline(const std::string& display, int width, int height, int outputWidth,
                             int outputHeight)
    : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.connection = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(s.connection)) return;
  s.root = xcb_setup_roots_iterator(xcb_get_setup(s.connection)).data->root;
  s.width = width;
  s.height = height;
  s.outputWidth = outputWidth;
  s.outputHeight = outputHeight;
  const int shmid =
      shmget(IPC_PRIVATE, static_cast<std::size_t>(width) * height * 4, IPC_CREAT | 0600);
  if (shmid < 0) return;
  s.pixels = static_cast<std::uint8_t*>(shmat(shmid, nullptr, 0));
  s.segment = xcb_generate_id(s.connection);
  xcb_generic_error_t* error =
      xcb_request_check(s.connection, xcb_shm_attach_checked(s.connection, s.segment, shmid, 0));
  // The id is marked for removal only after both sides have had their chance to attach, as the
  // checked request above waits for the server's answer. The memory then lives until the last
  // detach, and goes away even if this process is killed.
  shmctl(shmid, IPC_RMID, nullptr);
  if (error != nullptr) {
    std::free(error);
    return;
  }
  if (outputWidth != width || outputHeight != height) {
    s.scaled.resize(static_cast<std::size_t>(outputWidth) * outputHeight * 4);
  }
  s.jpeg = tjInitCompress();
  // Sized for the worst case at these dimensions, so the compressor never needs a larger buffer.
  s.jpegBuffer.resize(tjBufSize(outputWidth, outputHeight, TJSAMP_420));
  int fds[2];
  if (pipe(fds) != 0) return;
  s.pipeOut = fds[0];
  s.pipeIn = fds[1];
  // Capturing a reference is sound because Impl sits on the heap at a fixed address and its
  // destructor joins the thread.
  s.drainer = std::thread([&s] { s.drain(); });
  ok_ = true;
}

FloorPipeline::~FloorPipeline() = default;

// Returns the shared segment itself, so the next capture overwrites the picture. The reply carries
// only metadata; its arrival means the server has finished writing the pixels.
const std::uint8_t* FloorPipeline::captureRaw() {
  Impl& s = *impl_;
  xcb_shm_get_image_reply_t* reply =
      xcb_shm_get_image_reply(s.connection,
                              xcb_shm_get_image(s.connection, s.root, 0, 0, s.width, s.height, ~0u,
                                                XCB_IMAGE_FORMAT_Z_PIXMAP, s.segment, 0),
                              nullptr);
  if (reply == nullptr) return nullptr;
  std::free(reply);
  return s.pixels;
}

double FloorPipeline::frame() {
  Impl& s = *impl_;
  const auto start = std::chrono::steady_clock::now();
  const std::uint8_t* picture = captureRaw();
  if (picture == nullptr) return -1;
  int stride = s.width * 4;
  if (!s.scaled.empty()) {
    libyuv::ARGBScale(picture, stride, s.width, s.height, s.scaled.data(), s.outputWidth * 4,
                      s.outputWidth, s.outputHeight, libyuv::kFilterBox);
    picture = s.scaled.data();
    stride = s.outputWidth * 4;
  }
  unsigned char* out = s.jpegBuffer.data();
  unsigned long size = s.jpegBuffer.size();
  // TJFLAG_NOREALLOC keeps `out` pointing at jpegBuffer, while `size` goes in as the capacity and
  // comes back as the JPEG's length.
  tjCompress2(s.jpeg, picture, s.outputWidth, stride, s.outputHeight, TJPF_BGRX, &out, &size,
              TJSAMP_420, 86, TJFLAG_NOREALLOC);
  const std::string head =
      "{\"result\":{\"height\":" + std::to_string(s.outputHeight) +
      ",\"mimeType\":\"image/jpeg\",\"pixelScale\":1,\"sourceHeight\":" + std::to_string(s.height) +
      ",\"sourceWidth\":" + std::to_string(s.width) +
      ",\"width\":" + std::to_string(s.outputWidth) + ",\"image\":\"";
  const std::string tail = "\"}}\n";
  const std::size_t length = head.size() + Base64EncodedLength(size) + tail.size();
  // Left uninitialised to save a pass over the memory; the three copies below fill it.
  const auto line = std::make_unique_for_overwrite<char[]>(length);
  std::memcpy(line.get(), head.data(), head.size());
  Base64EncodeInto({s.jpegBuffer.data(), size}, line.get() + head.size());
  std::memcpy(line.get() + length - tail.size(), tail.data(), tail.size());
  // A line larger than the pipe's capacity gets through only as the reader empties it, so writes
  // may be partial and continue from `written`.
  for (std::size_t written = 0; written < length;) {
    const ssize_t n = write(s.pipeIn, line.get() + written, length - written);
    if (n <= 0) return -1;
    written += static_cast<std::size_t>(n);
  }
  s.lineRead.acquire();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace orvelle::bench
