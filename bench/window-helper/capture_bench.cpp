// Capture as the worker sees it: VelmarWindowHelper over its standard streams on a realistic
// desktop, side by side with the bare floor pipeline, ffmpeg and libpng. See README.md.

#include <signal.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "floor_pipeline.h"
#include "helper_process.h"
#include "image_encoding.h"
#include "references.h"
#include "x_server.h"

namespace orvelle::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Measures the window helper on two private X desktops, 1920x1080 and 3840x2160, and checks the
// results against fixed limits. Run starts one desktop at a time; each comparison then launches
// its own helper on it, finds what to capture through a listing request and times exchanges whose
// replies carry a Base64 image. In the repeated display measurements a Freshener moves the pointer
// whenever a new picture is wanted. Times stay in seconds until they are printed. A failed
// measurement comes back as an empty optional or a negative number, which ends the program with
// status 2, while a missed limit gives status 1.
struct Options {
  int runs = 5;
  int frames = 40;
  std::string desktopScript = ORVELLE_REALISTIC_DESKTOP;
  std::string helper = ORVELLE_WINDOW_HELPER;
  std::string baseline;  // an earlier build of the helper, compared side by side
};

// An empty list gives 0. With an even count the two middle values are averaged, so 3, 8, 5, 4
// gives 4.5. The list is passed by value, which keeps the caller's time order.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A private Xvfb showing the realistic desktop; ends exactly the processes the script started.
class DesktopServer {
 public:
  // The server has to be up before the script can draw on it. ok_ turns true only when the script
  // succeeded and printed at least one process number; without a server the constructor stops
  // early and no process is recorded.
  DesktopServer(const Options& options, int width, int height) : width_(width), height_(height) {
    testing::XServerOptions serverOptions;
    serverOptions.width = width;
    serverOptions.height = height;
    server_ = std::make_unique<testing::XServer>(serverOptions);
    if (!server_->ok()) return;
    const auto run = testing::RunProcess(
        {options.desktopScript, server_->display(), std::to_string(width), std::to_string(height)},
        "", {}, 60);
    std::istringstream pids(run.out);
    for (pid_t pid; pids >> pid;) pids_.push_back(pid);
    ok_ = run.status == 0 && !pids_.empty();
  }
  // This body runs before the members are destroyed, so the desktop programs are told to end while
  // the server object still exists.
  ~DesktopServer() {
    for (const pid_t pid : pids_) kill(pid, SIGTERM);
  }
  bool ok() const { return ok_; }
  const std::string& display() const { return server_->display(); }
  int width() const { return width_; }
  int height() const { return height_; }

  // Stops (or resumes) the desktop's clock, the only program on it that draws by itself, so that
  // the screen stays unchanged while the pointer does not move.
  void freezeClock(bool frozen) const {
    // Finds the clock by the name the kernel keeps in /proc for each recorded process. A stopped
    // process acts on SIGTERM only after SIGCONT, so a freeze has to be undone before the
    // destructor runs.
    for (const pid_t pid : pids_) {
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::string name;
      if (comm >> name && name == "xclock") kill(pid, frozen ? SIGSTOP : SIGCONT);
    }
  }

 private:
  std::unique_ptr<testing::XServer> server_;
  std::vector<pid_t> pids_;
  int width_;
  int height_;
  bool ok_ = false;
};

// Moves the pointer by a pixel, and waits until the server has done it, so that the next display
// capture must be taken afresh: a helper that reuses an unchanged screen's reply is timed here
// for the work of a new picture.
class Freshener {
 public:
  explicit Freshener(const std::string& display)
      : connection_(xcb_connect(display.c_str(), nullptr)) {
    // xcb_connect() returns an object even when it fails, so the error is asked for; the root is
    // read only from a working connection.
    if (xcb_connection_has_error(connection_) == 0)
      root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  }
  ~Freshener() { xcb_disconnect(connection_); }
  Freshener(const Freshener&) = delete;
  Freshener& operator=(const Freshener&) = delete;

  void change() {
    step_ = !step_;
    // The target alternates between (3, 3) and (4, 3) on the root window. Warping to one fixed
    // point would move the pointer only the first time.
    xcb_warp_pointer(connection_, XCB_NONE, root_, 0, 0, 0, 0, step_ ? 3 : 4, 3);
    // Only a round trip: the server handles a client's requests in order, so once this reply is
    // here the warp has been carried out. The reply is allocated by xcb and freed at once.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

 private:
  xcb_connection_t* connection_;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  bool step_ = false;
};

// The first listed entry stands for the display here. Malformed text parses to a discarded value,
// for which contains() is false, so it ends as the same empty string as a failed exchange, and the
// callers test for that.
std::string DisplayId(HelperProcess& helper) {
  std::string reply;
  if (!helper.exchange(R"({"method":"windows"})", reply)) return {};
  const auto listing = nlohmann::json::parse(reply, nullptr, false);
  if (!listing.contains("result")) return {};
  return listing["result"]["windows"][0]["id"];
}

// A null encoding or a width of 0 leaves the key out of the request, so the helper's own default
// applies. The PNG measurements depend on this, as they pass a null encoding.
std::string CaptureRequest(const std::string& id, const char* encoding, int maxWidth) {
  nlohmann::json params = {{"windowId", id}};
  if (encoding != nullptr) params["encoding"] = encoding;
  if (maxWidth > 0) params["maxWidth"] = maxWidth;
  return nlohmann::json{{"method", "capture"}, {"params", params}}.dump();
}

struct Timed {
  double seconds = 0;
  std::size_t imageBytes = 0;  // decoded size of the Base64 image
  std::string mimeType;
};

std::optional<Timed> TimedExchange(HelperProcess& helper, const std::string& request) {
  std::string reply;
  const auto start = Clock::now();
  if (!helper.exchange(request, reply)) return std::nullopt;
  Timed timed;
  timed.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const std::size_t image = reply.find("\"image\":\"");
  if (image == std::string::npos) {
    std::fprintf(stderr, "capture failed: %.200s\n", reply.c_str());
    return std::nullopt;
  }
  // Steps over the 9 characters of the key, the colon and the opening quote. Base64 text holds no
  // quote, so the next one ends the image.
  const std::size_t begin = image + 9;
  const std::size_t end = reply.find('"', begin);
  // Base64 packs three bytes into four characters and marks each missing byte with =, two at most.
  // QUJDRA== has 8 characters and two signs, so the size is 8 / 4 * 3 - 2 = 4 bytes.
  std::size_t padding = 0;
  while (padding < 2 && reply[end - 1 - padding] == '=') ++padding;
  timed.imageBytes = (end - begin) / 4 * 3 - padding;
  timed.mimeType = reply.find("image/png") != std::string::npos ? "image/png" : "image/jpeg";
  return timed;
}

struct Comparison {
  double helperMedian = 0;
  double floorMedian = 0;
  double helperCpuPerFrame = 0;
};

// Runs of `frames` helper captures and `frames` floor frames, alternating, so that both see the
// same machine state; the medians of the runs' medians.
std::optional<Comparison> CompareWithFloor(const Options& options, const DesktopServer& desktop,
                                           int maxWidth, int outputWidth, int outputHeight) {
  // maxWidth sets the size of the helper's picture and the output size that of the floor's, so the
  // caller has to pass values that agree: on 3840x2160 a maxWidth of 1920 goes with 1920x1080.
  HelperProcess helper(options.helper, desktop.display());
  FloorPipeline floor(desktop.display(), desktop.width(), desktop.height(), outputWidth,
                      outputHeight);
  Freshener freshener(desktop.display());
  const std::string id = DisplayId(helper);
  if (!helper.ok() || !floor.ok() || id.empty()) return std::nullopt;
  const std::string request = CaptureRequest(id, "jpeg", maxWidth);
  for (int i = 0; i < 5; ++i) {  // warm-up: segment, buffers, caches
    if (!TimedExchange(helper, request) || floor.frame() < 0) return std::nullopt;
  }
  std::vector<double> helperRuns;
  std::vector<double> floorRuns;
  std::vector<double> cpuRuns;
  for (int run = 0; run < options.runs; ++run) {
    std::vector<double> helperTimes;
    // The counter is cumulative, so a run's share is a difference: 0.12 s more after 40 frames is
    // 3 ms per frame. It is read again before the floor frames start.
    const double cpuBefore = helper.cpuSeconds();
    for (int i = 0; i < options.frames; ++i) {
      freshener.change();
      const auto timed = TimedExchange(helper, request);
      if (!timed) return std::nullopt;
      helperTimes.push_back(timed->seconds);
    }
    cpuRuns.push_back((helper.cpuSeconds() - cpuBefore) / options.frames);
    std::vector<double> floorTimes;
    for (int i = 0; i < options.frames; ++i) floorTimes.push_back(floor.frame());
    helperRuns.push_back(Median(helperTimes));
    floorRuns.push_back(Median(floorTimes));
  }
  return Comparison{Median(helperRuns), Median(floorRuns), Median(cpuRuns)};
}

// Times are medians over all frames of all runs; sizes and the MIME type come from the last frame
// measured.
struct PngFigures {
  double helperMedian = 0;
  std::size_t helperBytes = 0;
  std::string helperMime;
  double encoderMedian = 0;
  std::size_t encoderBytes = 0;
  double libpngMedian = 0;
  std::size_t libpngBytes = 0;
};

std::optional<PngFigures> ComparePng(const Options& options, const DesktopServer& desktop) {
  HelperProcess helper(options.helper, desktop.display());
  // The output size equals the screen size here, because only this object's raw captures are used,
  // for the two encoders called directly.
  FloorPipeline grabber(desktop.display(), desktop.width(), desktop.height(), desktop.width(),
                        desktop.height());
  Freshener freshener(desktop.display());
  const std::string id = DisplayId(helper);
  if (!helper.ok() || !grabber.ok() || id.empty()) return std::nullopt;
  PngFigures figures;
  const std::string request = CaptureRequest(id, nullptr, 0);
  std::vector<double> helperTimes;
  std::vector<double> encoderTimes;
  std::vector<double> libpngTimes;
  // PNG gets an eighth of the frames but at least 3: 40 frames become 5, and 8 become 3. The two
  // encoders below are called once per run, not once per frame.
  const int frames = std::max(3, options.frames / 8);
  for (int run = 0; run < options.runs; ++run) {
    for (int i = 0; i < frames; ++i) {
      freshener.change();
      const auto timed = TimedExchange(helper, request);
      if (!timed) return std::nullopt;
      helperTimes.push_back(timed->seconds);
      figures.helperBytes = timed->imageBytes;
      figures.helperMime = timed->mimeType;
    }
    // The same frame for both encoders.
    const std::uint8_t* frame = grabber.captureRaw();
    if (frame == nullptr) return std::nullopt;
    const window_helper::ImageView view{frame, desktop.width(), desktop.height(),
                                        static_cast<std::size_t>(desktop.width()) * 4};
    const auto start = Clock::now();
    const auto encoded = window_helper::EncodePng(view);
    encoderTimes.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    figures.encoderBytes = encoded ? encoded->size() : 0;
    double seconds = 0;
    figures.libpngBytes = LibpngDefaultEncode(frame, desktop.width(), desktop.height(), seconds);
    libpngTimes.push_back(seconds);
  }
  figures.helperMedian = Median(helperTimes);
  figures.encoderMedian = Median(encoderTimes);
  figures.libpngMedian = Median(libpngTimes);
  return figures;
}

// One run of captures of one request: the median latency, the helper's CPU per frame and the
// image size of the last frame. With a freshener every capture is of a changed screen.
struct RunFigures {
  double latency = 0;
  double cpuPerFrame = 0;
  double bytes = 0;
};

// Shared by the reuse and baseline comparisons. A null freshener leaves the screen as it is. The
// first failed exchange drops the whole run, so a result stands for exactly the requested number
// of captures; latency is their median while CPU time is their mean.
std::optional<RunFigures> MeasureRun(HelperProcess& helper, const std::string& request, int frames,
                                     Freshener* freshener) {
  std::vector<double> times;
  RunFigures figures;
  const double cpuBefore = helper.cpuSeconds();
  for (int i = 0; i < frames; ++i) {
    if (freshener != nullptr) freshener->change();
    const auto timed = TimedExchange(helper, request);
    if (!timed) return std::nullopt;
    times.push_back(timed->seconds);
    figures.bytes = double(timed->imageBytes);
  }
  figures.cpuPerFrame = (helper.cpuSeconds() - cpuBefore) / frames;
  figures.latency = Median(times);
  return figures;
}

// Medians over runs of each member.
RunFigures MedianFigures(const std::vector<RunFigures>& runs) {
  // Each member gets its own median, so the result can combine the latency of one run with the CPU
  // time of another.
  std::vector<double> latency, cpu, bytes;
  for (const RunFigures& run : runs) {
    latency.push_back(run.latency);
    cpu.push_back(run.cpuPerFrame);
    bytes.push_back(run.bytes);
  }
  return {Median(latency), Median(cpu), Median(bytes)};
}

// The same helper and request, alternating runs on an unchanged screen (clock stopped, pointer
// still) with runs where the pointer moves before every capture.
struct ReuseFigures {
  RunFigures unchanged;
  RunFigures fresh;
};

std::optional<ReuseFigures> CompareReuse(const Options& options, const DesktopServer& desktop,
                                         const char* encoding) {
  HelperProcess helper(options.helper, desktop.display());
  Freshener freshener(desktop.display());
  const std::string id = DisplayId(helper);
  if (!helper.ok() || id.empty()) return std::nullopt;
  const std::string request = CaptureRequest(id, encoding, 0);
  // With the clock stopped for the whole comparison, the pointer is what makes the difference
  // between the two kinds of run.
  desktop.freezeClock(true);
  std::vector<RunFigures> unchanged, fresh;
  // From here on a failure is kept in ok and not returned at once, since the clock has to be
  // resumed first.
  bool ok = MeasureRun(helper, request, 5, &freshener).has_value();  // warm-up
  for (int run = 0; ok && run < options.runs; ++run) {
    // The first capture after the pointer stops is fresh; the run times the ones after it.
    ok = TimedExchange(helper, request).has_value();
    const auto still = ok ? MeasureRun(helper, request, options.frames, nullptr) : std::nullopt;
    const auto moving = ok ? MeasureRun(helper, request, options.frames, &freshener) : std::nullopt;
    ok = still && moving;
    if (ok) {
      unchanged.push_back(*still);
      fresh.push_back(*moving);
    }
  }
  desktop.freezeClock(false);
  if (!ok) return std::nullopt;
  return ReuseFigures{MedianFigures(unchanged), MedianFigures(fresh)};
}

// The identifier of the first listed window whose title contains `part`; empty when none does.
std::string WindowIdTitled(HelperProcess& helper, const std::string& part) {
  std::string reply;
  if (!helper.exchange(R"({"method":"windows"})", reply)) return {};
  const auto listing = nlohmann::json::parse(reply, nullptr, false);
  if (!listing.contains("result")) return {};
  for (const auto& entry : listing["result"]["windows"]) {
    if (entry.value("title", "").find(part) != std::string::npos) return entry["id"];
  }
  return {};
}

// A window of the desktop (the "files" terminal, the largest, which nothing redraws), as JPEG: runs
// of repeated captures alternating with runs where a capture of another window comes between two of
// it, so that each of its captures is fresh (only its own are timed).
std::optional<ReuseFigures> CompareWindowReuse(const Options& options,
                                               const DesktopServer& desktop) {
  HelperProcess helper(options.helper, desktop.display());
  const std::string id = WindowIdTitled(helper, "files");
  const std::string other = WindowIdTitled(helper, "licence");
  if (!helper.ok() || id.empty() || other.empty()) return std::nullopt;
  const std::string request = CaptureRequest(id, "jpeg", 0);
  const std::string between = CaptureRequest(other, "jpeg", 0);
  std::vector<double> unchanged, fresh;
  // This first capture's time is dropped. It makes the next one a repeat, and every later run of
  // repeats likewise begins after a capture of the same window, the last one of the run before.
  bool ok = TimedExchange(helper, request).has_value();
  for (int run = 0; ok && run < options.runs; ++run) {
    std::vector<double> still, moving;
    for (int i = 0; ok && i < options.frames; ++i) {
      const auto timed = TimedExchange(helper, request);
      ok = timed.has_value();
      if (ok) still.push_back(timed->seconds);
    }
    for (int i = 0; ok && i < options.frames; ++i) {
      const auto timed =
          TimedExchange(helper, between) ? TimedExchange(helper, request) : std::nullopt;
      ok = timed.has_value();
      if (ok) moving.push_back(timed->seconds);
    }
    if (ok) {
      unchanged.push_back(Median(still));
      fresh.push_back(Median(moving));
    }
  }
  if (!ok) return std::nullopt;
  return ReuseFigures{{Median(unchanged), 0, 0}, {Median(fresh), 0, 0}};
}

// The helper and an earlier build, alternating runs of fresh captures of one request.
struct BaselineFigures {
  RunFigures helper;
  RunFigures baseline;
};

std::optional<BaselineFigures> CompareWithBaseline(const Options& options,
                                                   const DesktopServer& desktop, int maxWidth) {
  HelperProcess helper(options.helper, desktop.display());
  HelperProcess baseline(options.baseline, desktop.display());
  Freshener freshener(desktop.display());
  const std::string id = DisplayId(helper);
  // One request text is sent to both programs, so it can be used only when both list the display
  // under the same identifier.
  if (!helper.ok() || !baseline.ok() || id.empty() || DisplayId(baseline) != id) {
    return std::nullopt;
  }
  const std::string request = CaptureRequest(id, "jpeg", maxWidth);
  std::vector<RunFigures> helperRuns, baselineRuns;
  bool ok =
      MeasureRun(helper, request, 5, &freshener) && MeasureRun(baseline, request, 5, &freshener);
  for (int run = 0; ok && run < options.runs; ++run) {
    // Both programs stay alive throughout and share one pointer mover; a run counts only when both
    // halves succeed, which keeps the two lists equally long.
    const auto ours = MeasureRun(helper, request, options.frames, &freshener);
    const auto theirs = MeasureRun(baseline, request, options.frames, &freshener);
    ok = ours && theirs;
    if (ok) {
      helperRuns.push_back(*ours);
      baselineRuns.push_back(*theirs);
    }
  }
  if (!ok) return std::nullopt;
  return BaselineFigures{MedianFigures(helperRuns), MedianFigures(baselineRuns)};
}

void PrintBaseline(const char* title, const BaselineFigures& figures) {
  std::printf("\n%s, fresh frames, helper beside the baseline build\n", title);
  std::printf(
      "  helper %.2f ms, CPU %.2f ms/frame, %.0f bytes; baseline %.2f ms, CPU %.2f ms/frame, "
      "%.0f bytes\n",
      figures.helper.latency * 1e3, figures.helper.cpuPerFrame * 1e3, figures.helper.bytes,
      figures.baseline.latency * 1e3, figures.baseline.cpuPerFrame * 1e3, figures.baseline.bytes);
}

// Median seconds of a "windows" request: a fresh content snapshot and its listing.
double ListingLatency(const Options& options, const DesktopServer& desktop) {
  HelperProcess helper(options.helper, desktop.display());
  std::vector<double> times;
  std::string reply;
  // One list over all requests, 5 * 40 = 200 by default, with no split into runs. A failed
  // exchange gives -1, which Run tells from a real time by its sign.
  for (int i = 0; i < options.runs * options.frames; ++i) {
    const auto start = Clock::now();
    if (!helper.exchange(R"({"method":"windows"})", reply)) return -1;
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  return Median(times);
}

// Peak RSS growth of a fresh helper over one capture (after a listing, which loads everything
// else), in bytes.
long long CaptureMemoryGrowth(const Options& options, const DesktopServer& desktop,
                              const char* encoding) {
  // A new process for each call matters because a peak never falls: after a JPEG capture in the
  // same helper, a PNG capture would show only what it needs beyond that peak. For the same reason
  // the result is 0 when the capture stays below the listing's peak, and -1 is left to mean
  // failure.
  HelperProcess helper(options.helper, desktop.display());
  const std::string id = DisplayId(helper);
  if (id.empty()) return -1;
  const long long before = helper.peakResidentBytes();
  if (!TimedExchange(helper, CaptureRequest(id, encoding, 0))) return -1;
  return helper.peakResidentBytes() - before;
}

bool Verdict(const char* goal, double value, double limit, const char* unit) {
  const bool met = value <= limit;
  std::printf("  %-58s %8.3f %s (limit %.3f) %s\n", goal, value, unit, limit,
              met ? "met" : "MISSED");
  return met;
}

int Run(const Options& options) {
  bool allMet = true;
  std::printf("window helper capture benchmark: %d runs of %d frames, medians\n", options.runs,
              options.frames);
  {
    // The enclosing block destroys this desktop before the larger one below is started, so the two
    // do not load the machine together.
    DesktopServer hd(options, 1920, 1080);
    if (!hd.ok()) {
      std::fprintf(stderr, "could not start the 1920x1080 realistic desktop\n");
      return 2;
    }
    const auto jpeg = CompareWithFloor(options, hd, 0, 1920, 1080);
    const double ffmpeg = FfmpegCpuPerFrame(hd.display(), 1920, 1080);
    const auto png = ComparePng(options, hd);
    const double listing = ListingLatency(options, hd);
    // Checked before anything is divided: an ffmpeg figure of 0 would be a zero divisor, so it
    // counts as a failure like a negative listing time.
    if (!jpeg || !png || ffmpeg <= 0 || listing < 0) {
      std::fprintf(stderr, "the 1920x1080 measurements failed\n");
      return 2;
    }
    std::printf("\n1920x1080 realistic desktop\n");
    std::printf("  \"windows\" request (snapshot and listing): %.3f ms\n", listing * 1e3);
    std::printf("\n1920x1080 display, JPEG q86\n");
    std::printf(
        "  helper latency %.2f ms, floor %.2f ms, helper CPU %.2f ms/frame, "
        "ffmpeg x11grab+mjpeg CPU %.2f ms/frame\n",
        jpeg->helperMedian * 1e3, jpeg->floorMedian * 1e3, jpeg->helperCpuPerFrame * 1e3,
        ffmpeg * 1e3);
    // The &= operator always evaluates its right side, so a missed goal does not keep later ones
    // from being held against their limits and printed.
    allMet &= Verdict("(a) latency / floor", jpeg->helperMedian / jpeg->floorMedian, 1.15, "x");
    allMet &= Verdict("(a) CPU per frame / ffmpeg's", jpeg->helperCpuPerFrame / ffmpeg, 0.3, "x");
    std::printf("\n1920x1080 display, PNG\n");
    std::printf(
        "  helper capture %.2f ms (%s, %zu bytes); encoder alone %.2f ms (%zu bytes); "
        "libpng default %.2f ms (%zu bytes)\n",
        png->helperMedian * 1e3, png->helperMime.c_str(), png->helperBytes,
        png->encoderMedian * 1e3, png->encoderBytes, png->libpngMedian * 1e3, png->libpngBytes);
    // Sets the helper's whole exchange, screen capture included, against the time
    // LibpngDefaultEncode reports for a frame already in memory.
    allMet &= Verdict("(c) helper PNG capture time / libpng default",
                      png->helperMedian / png->libpngMedian, 0.4, "x");
    // Uses the encoder's size and not the helper's, because it comes from the very frame that
    // libpng was given, while the helper captured an earlier one.
    allMet &= Verdict("(c) PNG size / libpng default", double(png->encoderBytes) / png->libpngBytes,
                      1.05, "x");

    // The cast gives both list entries the type const char*; a bare nullptr would leave the list's
    // type undeducible. The null entry asks for PNG.
    for (const char* encoding : {"jpeg", static_cast<const char*>(nullptr)}) {
      const auto reuse = CompareReuse(options, hd, encoding);
      if (!reuse) {
        std::fprintf(stderr, "the reuse measurement failed\n");
        return 2;
      }
      const bool jpegRequest = encoding != nullptr;
      std::printf("\n1920x1080 display, %s, unchanged screen beside a changed one\n",
                  jpegRequest ? "JPEG q86" : "PNG");
      std::printf("  unchanged %.2f ms (CPU %.2f ms/frame), fresh %.2f ms (CPU %.2f ms/frame)\n",
                  reuse->unchanged.latency * 1e3, reuse->unchanged.cpuPerFrame * 1e3,
                  reuse->fresh.latency * 1e3, reuse->fresh.cpuPerFrame * 1e3);
      allMet &= Verdict(
          jpegRequest ? "(e) unchanged JPEG capture / fresh" : "(e) unchanged PNG capture / fresh",
          reuse->unchanged.latency / reuse->fresh.latency, 0.2, "x");
    }
    const auto window = CompareWindowReuse(options, hd);
    if (!window) {
      std::fprintf(stderr, "the window reuse measurement failed\n");
      return 2;
    }
    std::printf("\n1920x1080 desktop, a terminal window as JPEG q86, unchanged beside fresh\n");
    std::printf("  unchanged %.2f ms, fresh %.2f ms\n", window->unchanged.latency * 1e3,
                window->fresh.latency * 1e3);
    allMet &= Verdict("(e) unchanged window capture / fresh",
                      window->unchanged.latency / window->fresh.latency, 0.2, "x");
    if (!options.baseline.empty()) {
      const auto versus = CompareWithBaseline(options, hd, 0);
      if (!versus) {
        std::fprintf(stderr, "the 1920x1080 baseline measurement failed\n");
        return 2;
      }
      PrintBaseline("1920x1080 display, JPEG q86", *versus);
      // The three limits differ in kind: latency must drop to 0.6 of the baseline's, while CPU
      // time may grow by 15 percent and the image by 1 percent.
      allMet &= Verdict("(f) latency / baseline", versus->helper.latency / versus->baseline.latency,
                        0.6, "x");
      allMet &= Verdict("(f) CPU per frame / baseline",
                        versus->helper.cpuPerFrame / versus->baseline.cpuPerFrame, 1.15, "x");
      allMet &=
          Verdict("(f) bytes / baseline", versus->helper.bytes / versus->baseline.bytes, 1.01, "x");
    }
  }
  {
    DesktopServer uhd(options, 3840, 2160);
    if (!uhd.ok()) {
      std::fprintf(stderr, "could not start the 3840x2160 realistic desktop\n");
      return 2;
    }
    // Half scale on both sides: 3840 / 1920 = 2, so 2160 rows become the 1080 given to the floor.
    const auto scaled = CompareWithFloor(options, uhd, 1920, 1920, 1080);
    const long long jpegGrowth = CaptureMemoryGrowth(options, uhd, "jpeg");
    const long long pngGrowth = CaptureMemoryGrowth(options, uhd, nullptr);
    if (!scaled || jpegGrowth < 0 || pngGrowth < 0) {
      std::fprintf(stderr, "the 3840x2160 measurements failed\n");
      return 2;
    }
    // 33,177,600 bytes, computed as a double so that the ratios below keep their fractions. A
    // limit of 4 allows a growth of about 132.7 MB.
    const double raw = 3840.0 * 2160 * 4;
    std::printf("\n3840x2160 display, JPEG q86 with maxWidth 1920\n");
    std::printf(
        "  helper latency %.2f ms, floor (capture, box scale, encode) %.2f ms, helper CPU "
        "%.2f ms/frame\n",
        scaled->helperMedian * 1e3, scaled->floorMedian * 1e3, scaled->helperCpuPerFrame * 1e3);
    allMet &= Verdict("(b) latency / floor", scaled->helperMedian / scaled->floorMedian, 1.15, "x");
    std::printf("\n3840x2160 display, one full-size capture in a fresh helper\n");
    std::printf("  peak RSS growth: JPEG %.1f MB, PNG %.1f MB; raw frame %.1f MB\n",
                jpegGrowth / 1e6, pngGrowth / 1e6, raw / 1e6);
    allMet &= Verdict("(d) JPEG peak memory growth / raw frame", jpegGrowth / raw, 4, "x");
    allMet &= Verdict("(d) PNG peak memory growth / raw frame", pngGrowth / raw, 4, "x");
    if (!options.baseline.empty()) {
      const auto versus = CompareWithBaseline(options, uhd, 0);
      if (!versus) {
        std::fprintf(stderr, "the 3840x2160 baseline measurement failed\n");
        return 2;
      }
      PrintBaseline("3840x2160 display, full-size JPEG q86", *versus);
      allMet &= Verdict("(g) latency / baseline", versus->helper.latency / versus->baseline.latency,
                        0.5, "x");
    }
  }
  std::printf("\n%s\n", allMet ? "all goals met" : "some goals MISSED");
  return allMet ? 0 : 1;
}

}  // namespace
}  // namespace orvelle::bench

int main(int argc, char** argv) {
  orvelle::bench::Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--runs") {
      // atoi() gives 0 for text that is no number, and max() raises that to 1, so the divisions by
      // the run's frame count never meet 0.
      options.runs = std::max(1, std::atoi(argv[i + 1]));
    } else if (name == "--frames") {
      options.frames = std::max(1, std::atoi(argv[i + 1]));
    } else if (name == "--desktop") {
      options.desktopScript = argv[i + 1];
    } else if (name == "--helper") {
      options.helper = argv[i + 1];
    } else if (name == "--baseline") {
      options.baseline = argv[i + 1];
    } else {
      std::fprintf(stderr,
                   "usage: %s [--runs N] [--frames N] [--desktop SCRIPT] [--helper PROGRAM] "
                   "[--baseline PROGRAM]\n",
                   argv[0]);
      return 2;
    }
  }
  return orvelle::bench::Run(options);
}
