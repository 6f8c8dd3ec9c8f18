#pragma once
// What the helper is compared with besides the floor: libpng at its default settings on the same
// frame, and ffmpeg grabbing the same server into Motion JPEG.

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvelle::bench {

// Encodes a BGRX picture with libpng's defaults (adaptive filters, zlib's default level) into
// memory; returns the file size, and the seconds it took in `seconds`.
std::size_t LibpngDefaultEncode(const std::uint8_t* bgrx, int width, int height, double& seconds);

// CPU seconds per frame of `ffmpeg -f x11grab ... -c:v mjpeg -f null -` on the display, from the
// difference of two runs' rusage (so start-up cost cancels out); negative when ffmpeg fails.
double FfmpegCpuPerFrame(const std::string& display, int width, int height);

}  // namespace orvelle::bench
