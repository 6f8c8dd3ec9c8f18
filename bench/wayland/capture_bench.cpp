// A 1080p display capture on Wayland as the worker sees it: VelmarWindowHelper over its standard
// streams on a private headless sway showing the realistic desktop, beside the bare in-process
// floor (screen copy into shared memory, TurboJPEG at the same quality, Base64 into one line
// through a pipe) and beside `grim -t ppm - | cjpeg` for the same picture. See README.md.

#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <semaphore>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base64.h"
#include "helper_process.h"
#include "sway_session.h"
#include "wayland/shm_buffer.h"
#include "wayland/wayland_connection.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "x_server.h"

namespace orvelle::bench {
namespace {

using Clock = std::chrono::steady_clock;
// Times three ways of turning one 1920x1080 Wayland screen into a JPEG and prints their medians
// and ratios. Run has an X11 desktop drawn and saved as a picture, shows that picture in a
// headless sway session, then takes helper, floor and grim captures in turn, so that they meet a
// similar machine load. Inside the floor, screen copy callbacks fill a Frame that the capturing
// thread waits on, while a second thread empties the pipe and signals each finished line. The
// session must be entered before the floor is built, because its connection is opened without a
// display name.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kQuality = 86;  // the helper's default

// Takes a copy, so sorting leaves the caller's order alone. An even count averages the middle
// pair: 9, 2, 4, 1 sorts to 1, 2, 4, 9 and gives 3. No values give 0.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// The realistic desktop (an X11 picture) as a PPM, taken on an Xvfb of its own that is ended
// before anything is timed.
bool RealisticPicture(const std::string& path) {
  testing::XServerOptions options;
  options.width = kWidth;
  options.height = kHeight;
  testing::XServer server(options);
  if (!server.ok()) return false;
  const auto desktop = testing::RunProcess({ORVELLE_REALISTIC_DESKTOP, server.display(),
                                            std::to_string(kWidth), std::to_string(kHeight)},
                                           "", {}, 60);
  const auto shot = testing::RunProcess(
      {"import", "-display", server.display(), "-window", "root", "-depth", "8", "ppm:" + path}, "",
      {}, 60);
  std::istringstream pids(desktop.out);
  // The programs are stopped here, while the server they draw on still exists; it goes out of
  // scope only at the return.
  for (pid_t pid; pids >> pid;) testing::StopProcess(pid);
  return shot.status == 0;
}

// State of one capture, written by the callbacks and polled by Floor::frame(): first described,
// then ready, with failed ending either wait.
struct Frame {
  std::uint32_t format = 0;
  int width = 0, height = 0, stride = 0;
  bool described = false, ready = false, failed = false;
};

void OnBuffer(void* data, zwlr_screencopy_frame_v1*, std::uint32_t format, std::uint32_t width,
              std::uint32_t height, std::uint32_t stride) {
  auto& frame = *static_cast<Frame*>(data);
  frame = {format, int(width), int(height), int(stride), true, false, false};
}
// The unused events still need a handler, since libwayland aborts when an event meets a null
// listener entry.
void OnFlags(void*, zwlr_screencopy_frame_v1*, std::uint32_t) {}
void OnReady(void* data, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {
  static_cast<Frame*>(data)->ready = true;
}
void OnFailed(void* data, zwlr_screencopy_frame_v1*) { static_cast<Frame*>(data)->failed = true; }
// This event and the two below belong to later protocol versions than the version 1 bound in
// Floor, so they fill their places in the listener without being sent.
void OnDamage(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t,
              std::uint32_t) {}
void OnDmabuf(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {}
void OnBufferDone(void*, zwlr_screencopy_frame_v1*) {}
const zwlr_screencopy_frame_v1_listener kFrameListener = {OnBuffer, OnFlags,  OnReady,     OnFailed,
                                                          OnDamage, OnDmabuf, OnBufferDone};

// The least work a display capture can be on Wayland.
class Floor {
 public:
  // Each early return leaves a null pointer or a -1 behind, which ok() reports and the destructor
  // skips.
  Floor() : connection_(wayland::Connection::open()) {
    if (!connection_ || connection_->outputs().empty()) return;
    screencopy_ = static_cast<zwlr_screencopy_manager_v1*>(
        connection_->bind(zwlr_screencopy_manager_v1_interface, 1));
    jpeg_ = tjInitCompress();
    // Worst-case size for this picture, which lets frame() forbid TurboJPEG to reallocate.
    jpegBuffer_.resize(tjBufSize(kWidth, kHeight, TJSAMP_420));
    int fds[2];
    if (pipe(fds) != 0) return;
    pipeOut_ = fds[0];
    pipeIn_ = fds[1];
    // Started last, when both the pipe end and the semaphore it uses are ready.
    drainer_ = std::thread([this] { drain(); });
  }
  // The writing end is closed first: only then does the drainer's read() return 0 and its thread
  // end. Joining before that would wait forever, and the reading end must stay open until the
  // thread is done with it.
  ~Floor() {
    if (pipeIn_ >= 0) close(pipeIn_);
    if (drainer_.joinable()) drainer_.join();
    if (pipeOut_ >= 0) close(pipeOut_);
    if (jpeg_ != nullptr) tjDestroy(jpeg_);
  }
  bool ok() const { return screencopy_ != nullptr && jpeg_ != nullptr && pipeIn_ >= 0; }

  // One frame captured, encoded, written and read back; its seconds, or -1.
  double frame() {
    const auto start = Clock::now();
    // The listener gets the address of this local, so the handle is destroyed before every return
    // from here on.
    Frame frame;
    zwlr_screencopy_frame_v1* handle = zwlr_screencopy_manager_v1_capture_output(
        screencopy_, 1, connection_->outputs().front()->output);
    zwlr_screencopy_frame_v1_add_listener(handle, &kFrameListener, &frame);
    // The buffer can only be made once the compositor has named format, size and stride. An empty
    // result from reserve() is taken as success.
    bool copied =
        connection_->dispatchUntil([&] { return frame.described || frame.failed; }, 5) &&
        !frame.failed &&
        !buffer_.reserve(connection_->shm(), frame.format, frame.width, frame.height, frame.stride);
    if (copied) {
      zwlr_screencopy_frame_v1_copy(handle, buffer_.buffer());
      copied =
          connection_->dispatchUntil([&] { return frame.ready || frame.failed; }, 5) && frame.ready;
    }
    zwlr_screencopy_frame_v1_destroy(handle);
    if (!copied) return -1;
    unsigned char* out = jpegBuffer_.data();
    unsigned long size = jpegBuffer_.size();
    // size goes in as the capacity and comes out as the JPEG's length. TJFLAG_NOREALLOC keeps out
    // pointing at jpegBuffer_, from which the Base64 step reads.
    tjCompress2(jpeg_, buffer_.data(), frame.width, frame.stride, frame.height, TJPF_BGRX, &out,
                &size, TJSAMP_420, kQuality, TJFLAG_NOREALLOC);
    const std::string head =
        "{\"result\":{\"height\":" + std::to_string(frame.height) +
        ",\"mimeType\":\"image/jpeg\",\"width\":" + std::to_string(frame.width) + ",\"image\":\"";
    const std::string tail = "\"}}\n";
    std::string line(head.size() + Base64EncodedLength(size) + tail.size(), '\0');
    std::memcpy(line.data(), head.data(), head.size());
    Base64EncodeInto({jpegBuffer_.data(), size}, line.data() + head.size());
    std::memcpy(line.data() + line.size() - tail.size(), tail.data(), tail.size());
    // A pipe may take only part of a line, and a line larger than the pipe's capacity gets through
    // only because the drainer reads at the same time.
    for (std::size_t written = 0; written < line.size();) {
      const ssize_t n = write(pipeIn_, line.data() + written, line.size() - written);
      if (n <= 0) return -1;
      written += static_cast<std::size_t>(n);
    }
    // Blocks until the drainer has seen the newline, so the time includes the reading side.
    lineRead_.acquire();
    return Seconds(start);
  }

 private:
  void drain() {
    std::vector<char> chunk(1 << 16);
    for (;;) {
      const ssize_t n = read(pipeOut_, chunk.data(), chunk.size());
      if (n <= 0) return;
      // The newline is the last byte of a line, so finding it means that the whole line has been
      // read.
      if (std::memchr(chunk.data(), '\n', static_cast<std::size_t>(n)) != nullptr) {
        lineRead_.release();
      }
    }
  }

  std::unique_ptr<wayland::Connection> connection_;
  zwlr_screencopy_manager_v1* screencopy_ = nullptr;
  wayland::ShmBuffer buffer_;
  tjhandle jpeg_ = nullptr;
  std::vector<unsigned char> jpegBuffer_;
  int pipeIn_ = -1;
  int pipeOut_ = -1;
  std::thread drainer_;
  std::binary_semaphore lineRead_{0};
};

int Run(int runs, int frames) {
  char folder[] = "/tmp/orvelle-capture-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::string picture = std::string(folder) + "/desktop.ppm";
  if (!RealisticPicture(picture)) {
    std::fprintf(stderr, "the realistic desktop could not be pictured (Xvfb, import)\n");
    return 1;
  }
  testing::SwayOptions options;
  options.width = kWidth;
  options.height = kHeight;
  testing::SwaySession session(options);
  if (!session.ok()) {
    std::fprintf(stderr, "%s\n", session.error().c_str());
    return 1;
  }
  session.enter();
  const pid_t shown =
      testing::StartProcess({ORVELLE_WAYLAND_WITNESS, "--record", std::string(folder) + "/record",
                             "--app-id", "desktop", "--image", picture},
                            session.environment());
  // Shown once it has drawn a frame that fills the output.
  const std::string record = std::string(folder) + "/record";
  // The record is read anew on each poll; while it does not exist yet the text is empty and
  // polling goes on.
  if (!testing::PollUntil([&] {
        std::ifstream file(record);
        std::stringstream text;
        text << file.rdbuf();
        return text.str().find("ready width=1920 height=1080") != std::string::npos;
      })) {
    std::fprintf(stderr, "the desktop picture was not shown\n");
    return 1;
  }

  HelperProcess helper(ORVELLE_WINDOW_HELPER, "");
  std::string reply;
  helper.exchange(R"({"method":"windows"})", reply);
  const auto listing = nlohmann::json::parse(reply, nullptr, false);
  if (listing.is_discarded() || !listing.contains("result")) {
    std::fprintf(stderr, "the helper lists nothing: %s\n", reply.substr(0, 200).c_str());
    return 1;
  }
  // Names no quality, so the helper uses its default, the value that kQuality gives the other two.
  const std::string request = nlohmann::json{
      {"method", "capture"},
      {"params",
       {{"windowId", listing["result"]["windows"][0]["id"]},
        {"encoding", "jpeg"}}}}.dump();
  Floor floor;
  if (!floor.ok()) {
    std::fprintf(stderr, "the floor pipeline has no screen copy\n");
    return 1;
  }
  const std::string grim =
      "grim -t ppm - | cjpeg -quality " + std::to_string(kQuality) + " > /dev/null";
  std::printf(
      "1920x1080 display capture as JPEG (quality %d), headless sway, %d runs of %d "
      "frames, medians:\n",
      kQuality, runs, frames);
  std::printf("  %-4s %12s %12s %14s %10s %10s\n", "run", "helper ms", "floor ms", "grim+cjpeg ms",
              "h/floor", "h/grim");
  for (int i = 0; i < 5; ++i) {  // warm-up: buffers made, pages touched
    helper.exchange(request, reply);
    floor.frame();
  }
  std::vector<double> helperRuns, floorRuns, grimRuns;
  for (int run = 0; run < runs; ++run) {
    std::vector<double> helperTimes, floorTimes, grimTimes;
    for (int i = 0; i < frames; ++i) {
      auto start = Clock::now();
      if (!helper.exchange(request, reply) || reply.find("\"image\"") == std::string::npos) {
        std::fprintf(stderr, "capture failed: %s\n", reply.substr(0, 200).c_str());
        return 1;
      }
      helperTimes.push_back(Seconds(start));
      floorTimes.push_back(floor.frame());
      // A quarter by integer division: 40 frames give 10 grim captures, and 4 give one.
      if (i < frames / 4) {  // grim is slow: fewer frames
        start = Clock::now();
        testing::RunProcess({"sh", "-c", grim}, "", session.environment(), 30);
        grimTimes.push_back(Seconds(start));
      }
    }
    helperRuns.push_back(Median(helperTimes) * 1000);
    floorRuns.push_back(Median(floorTimes) * 1000);
    grimRuns.push_back(Median(grimTimes) * 1000);
    std::printf("  %-4d %12.2f %12.2f %14.2f %10.2f %10.2f\n", run + 1, helperRuns.back(),
                floorRuns.back(), grimRuns.back(), helperRuns.back() / floorRuns.back(),
                helperRuns.back() / grimRuns.back());
  }
  // The last two figures are ratios of the overall medians, not medians of the ratios printed per
  // run.
  std::printf(
      "  median of runs: helper %.2f ms, floor %.2f ms, grim+cjpeg %.2f ms; helper/floor "
      "%.2f, helper/grim %.2f\n",
      Median(helperRuns), Median(floorRuns), Median(grimRuns),
      Median(helperRuns) / Median(floorRuns), Median(helperRuns) / Median(grimRuns));
  testing::StopProcess(shown);
  std::filesystem::remove_all(folder);
  return 0;
}

}  // namespace
}  // namespace orvelle::bench

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  // Text that is no number reads as 0 and falls back to the default below. At least 4 frames are
  // required, so that every run has a grim time to take a median of.
  const int frames = argc > 2 ? std::atoi(argv[2]) : 40;
  return orvelle::bench::Run(runs > 0 ? runs : 5, frames > 3 ? frames : 40);
}
