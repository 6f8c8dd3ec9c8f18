#pragma once
// A wl_buffer in shared memory (an anonymous memfd), kept between uses and made anew only when
// its size or format changes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct wl_buffer;
struct wl_shm;

namespace orvelle::wayland {

class ShmBuffer {
 public:
  ShmBuffer() = default;
  ~ShmBuffer();
  ShmBuffer(const ShmBuffer&) = delete;
  ShmBuffer& operator=(const ShmBuffer&) = delete;

  // Makes sure the buffer has this layout; an error text when the memory or the buffer cannot
  // be made.
  std::optional<std::string> reserve(wl_shm* shm, std::uint32_t format, int width, int height,
                                     int stride);
  wl_buffer* buffer() const { return buffer_; }
  std::uint8_t* data() const { return data_; }

 private:
  void release();
  wl_buffer* buffer_ = nullptr;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::uint32_t format_ = 0;
  int width_ = 0;
  int height_ = 0;
  int stride_ = 0;
};

}  // namespace orvelle::wayland
