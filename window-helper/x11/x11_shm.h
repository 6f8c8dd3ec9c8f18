#pragma once
// A MIT-SHM segment shared with the X server, kept between captures so that a steady stream of
// pictures costs no new mappings. The memory goes to the server as a file descriptor (MIT-SHM
// 1.2), so the server maps exactly this memory even from another IPC namespace (a container),
// where a System V segment id could name nothing or someone else's segment. X11 headers: include
// only in x11/.

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace orvelle::window_helper::x11 {

// Whether captures can share memory with the server on `connection`: MIT-SHM 1.2 or later, over a
// Unix-domain socket (file descriptors pass only there; a TCP connection's server may be another
// machine).
bool CanShareMemory(xcb_connection_t* connection);

class ShmSegment {
 public:
  ShmSegment() = default;
  ~ShmSegment();
  ShmSegment(const ShmSegment&) = delete;
  ShmSegment& operator=(const ShmSegment&) = delete;

  // Makes the segment at least `size` bytes, attached to the server on `connection`; a smaller
  // one is replaced. Nothing on success, else why it failed.
  std::optional<std::string> reserve(xcb_connection_t* connection, std::size_t size);

  // Detaches and unmaps the segment; must run before the connection closes.
  void release();

  xcb_shm_seg_t id() const { return id_; }
  std::uint8_t* data() const { return data_; }

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_shm_seg_t id_ = 0;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace orvelle::window_helper::x11
