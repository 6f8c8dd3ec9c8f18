/*
 * Allocates anonymous memory that this process and the X server both map, and checks whether the
 * connection allows that. A reservation creates the memory, maps it here, then has the server
 * attach it by descriptor; the fields record it only after the server agrees. A non-null data
 * pointer therefore marks an attached segment, which release relies on.
 */
#include "x11_shm.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include "x11/reply.h"

namespace orvelle::window_helper::x11 {

using orvelle::x11::Await;
using orvelle::x11::DescribeXError;
using orvelle::x11::Reply;

bool CanShareMemory(xcb_connection_t* connection) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(xcb_get_file_descriptor(connection), reinterpret_cast<sockaddr*>(&address),
                  &length) != 0 ||
      address.ss_family != AF_UNIX) {
    return false;
  }
  const xcb_query_extension_reply_t* data = xcb_get_extension_data(connection, &xcb_shm_id);
  if (data == nullptr || !data->present) return false;
  auto version = Await(connection, xcb_shm_query_version_reply, xcb_shm_query_version(connection));
  // Versions 1.2 and 2.0 pass, 1.1 does not; a failed query gives no reply and counts as false.
  return version && (version->major_version > 1 ||
                     (version->major_version == 1 && version->minor_version >= 2));
}

ShmSegment::~ShmSegment() { release(); }

void ShmSegment::release() {
  if (data_ == nullptr) return;
  xcb_shm_detach(connection_, id_);
  // Detach has no reply to wait for, so without the flush it could linger in xcb's output buffer.
  xcb_flush(connection_);
  munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

std::optional<std::string> ShmSegment::reserve(xcb_connection_t* connection, std::size_t size) {
  if (data_ != nullptr && size <= size_) return std::nullopt;
  // The old segment goes first, so a failure further down leaves this object empty.
  release();
  connection_ = connection;
  const int fd = memfd_create("orvelle-capture", MFD_CLOEXEC);
  if (fd < 0) return "Could not create shared memory for the capture.";
  void* address = ftruncate(fd, static_cast<off_t>(size)) == 0
                      ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                      : MAP_FAILED;
  // A size of zero also ends here, because mmap rejects a zero length.
  if (address == MAP_FAILED) {
    close(fd);
    return "Could not map shared memory for the capture.";
  }
  id_ = xcb_generate_id(connection);
  // xcb closes the descriptor once it has sent it; the mapping keeps the memory.
  Reply<xcb_generic_error_t> error(
      xcb_request_check(connection, xcb_shm_attach_fd_checked(connection, id_, fd, false)));
  if (error) {
    munmap(address, size);
    return DescribeXError("share memory for the capture", error.get());
  }
  data_ = static_cast<std::uint8_t*>(address);
  size_ = size;
  return std::nullopt;
}

}  // namespace orvelle::window_helper::x11
