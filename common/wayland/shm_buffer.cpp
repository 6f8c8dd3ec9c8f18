/*
 * Keeps one shared-memory picture buffer that the program writes through a mapping and the
 * compositor reads through a wl_buffer. A call to reserve with an unchanged layout does nothing;
 * another layout frees the old pair and builds a new one, so pointers from buffer() and data()
 * must be fetched again after it.
 */
#include "wayland/shm_buffer.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

namespace orvelle::wayland {

ShmBuffer::~ShmBuffer() { release(); }

void ShmBuffer::release() {
  if (buffer_ != nullptr) wl_buffer_destroy(buffer_);
  if (data_ != nullptr) munmap(data_, size_);
  buffer_ = nullptr;
  data_ = nullptr;
  size_ = 0;
}

std::optional<std::string> ShmBuffer::reserve(wl_shm* shm, std::uint32_t format, int width,
                                              int height, int stride) {
  if (buffer_ != nullptr && format == format_ && width == width_ && height == height_ &&
      stride == stride_) {
    return std::nullopt;
  }
  release();
  // Rows need four bytes per pixel, so only formats of that size fit. The old buffer is already
  // gone here, and a refused size leaves the object empty.
  if (width <= 0 || height <= 0 || stride < width * 4) return "The buffer size is invalid.";
  const std::size_t size = static_cast<std::size_t>(stride) * height;
  const int fd = memfd_create("orvelle-buffer", MFD_CLOEXEC);
  if (fd < 0) return "No shared memory for the picture.";
  // A new memfd is empty; it needs its full size before the mapping can be touched.
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    close(fd);
    return "No shared memory for the picture.";
  }
  void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) {
    close(fd);
    return "No shared memory for the picture.";
  }
  wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(size));
  buffer_ = wl_shm_pool_create_buffer(pool, 0, width, height, stride, format);
  // The buffer keeps the pool's memory alive and the mapping does not need the descriptor, so both
  // can go now.
  wl_shm_pool_destroy(pool);
  close(fd);
  data_ = static_cast<std::uint8_t*>(mapped);
  size_ = size;
  format_ = format;
  width_ = width;
  height_ = height;
  stride_ = stride;
  return std::nullopt;
}

}  // namespace orvelle::wayland
