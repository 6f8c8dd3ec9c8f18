/*
 * Produces two comparison figures: the wall time and size of a PNG encoded in memory, and the CPU
 * time ffmpeg needs for each grabbed frame. The PNG side feeds rows to libpng, whose output a
 * callback collects in a vector. The ffmpeg side runs the program twice with different frame
 * counts, takes each child's resource usage and divides the difference.
 */
#include "references.h"

#include <png.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <vector>

extern char** environ;

namespace orvelle::bench {
namespace {

// libpng calls this for each piece of output; the io pointer is the vector handed to
// png_set_write_fn.
void AppendToMemory(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// CPU seconds that one ffmpeg run of `frames` frames used.
double FfmpegCpu(const std::string& display, int width, int height, int frames) {
  std::vector<std::string> args = {"ffmpeg",
                                   "-nostdin",
                                   "-loglevel",
                                   "error",
                                   "-f",
                                   "x11grab",
                                   "-framerate",
                                   "25",
                                   "-video_size",
                                   std::to_string(width) + "x" + std::to_string(height),
                                   "-i",
                                   display,
                                   "-frames:v",
                                   std::to_string(frames),
                                   "-c:v",
                                   "mjpeg",
                                   // Constant frame rate: on a busy machine grabbed frames come
                                   // late and the null muxer refuses their timestamps otherwise
                                   // ("Invalid pts").
                                   "-fps_mode",
                                   "cfr",
                                   "-f",
                                   "null",
                                   "-"};
  // These pointers refer into `args`, which must stay unchanged until the spawn.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this child alone, whereas getrusage with RUSAGE_CHILDREN would add
  // the earlier run to the later one. A run that did not exit with status 0 is discarded.
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return -1;
  }
  // User and system time both count; 1 s and 500000 us become 1.5.
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

std::size_t LibpngDefaultEncode(const std::uint8_t* bgrx, int width, int height, double& seconds) {
  std::vector<std::uint8_t> out;
  // Reserved before the clock starts, so this allocation is not timed.
  out.reserve(static_cast<std::size_t>(width) * height);
  const auto start = std::chrono::steady_clock::now();
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here. The result is then 0 and `seconds` keeps the
  // caller's value.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return 0;
  }
  png_set_write_fn(png, &out, AppendToMemory, nullptr);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // The header declares three-byte RGB while the rows hold four bytes per pixel. These two
  // settings make libpng turn B, G, R, X into R, G, B, and must be in place before the first row.
  png_set_bgr(png);
  png_set_filler(png, 0, PNG_FILLER_AFTER);  // drop the X byte
  for (int y = 0; y < height; ++y) {
    // Rows are packed without padding, so row y starts at y * width * 4; the cast makes that
    // product size_t rather than int.
    png_write_row(png, const_cast<png_bytep>(bgrx + static_cast<std::size_t>(y) * width * 4));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return out.size();
}

double FfmpegCpuPerFrame(const std::string& display, int width, int height) {
  constexpr int kFew = 25;
  constexpr int kMany = 125;
  const double few = FfmpegCpu(display, width, height, kFew);
  const double many = FfmpegCpu(display, width, height, kMany);
  if (few < 0 || many < 0) return -1;
  // With 2.0 s for 25 frames and 7.0 s for 125, the result is 5.0 / 100 = 0.05 s per frame.
  return (many - few) / (kMany - kFew);
}

}  // namespace orvelle::bench
