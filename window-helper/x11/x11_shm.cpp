#include "x11_shm.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include "x11/reply.h"

namespace orvelle::window_helper::x11 {

using orvelle::x11::DescribeXError;
using orvelle::x11::Reply;

ShmSegment::~ShmSegment() { release(); }

void ShmSegment::release() {
  if (data_ == nullptr) return;
  xcb_shm_detach(connection_, id_);
  xcb_flush(connection_);
  shmdt(data_);
  data_ = nullptr;
  size_ = 0;
}

std::optional<std::string> ShmSegment::reserve(xcb_connection_t* connection, std::size_t size) {
  if (data_ != nullptr && size <= size_) return std::nullopt;
  release();
  connection_ = connection;
  const int shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (shmid < 0) return "Could not create shared memory for the capture.";
  void* address = shmat(shmid, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    shmctl(shmid, IPC_RMID, nullptr);
    return "Could not map shared memory for the capture.";
  }
  id_ = xcb_generate_id(connection);
  Reply<xcb_generic_error_t> error(
      xcb_request_check(connection, xcb_shm_attach_checked(connection, id_, shmid, false)));
  // Marked for removal once the server has attached: the memory goes away with the last detach,
  // even if this process dies.
  shmctl(shmid, IPC_RMID, nullptr);
  if (error) {
    shmdt(address);
    return DescribeXError("share memory for the capture", error.get());
  }
  data_ = static_cast<std::uint8_t*>(address);
  size_ = size;
  return std::nullopt;
}

}  // namespace orvelle::window_helper::x11
