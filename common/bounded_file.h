#pragma once
// Reading a file that another process controls, without letting it stall or flood the reader.

#include <sys/types.h>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace orvelle {

// Which file a name led to when it was read, to tell later whether the name still leads there.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The whole content of a regular file of at most `limit` bytes. Nothing when the file is missing,
// unreadable, a symbolic link, anything but a regular file (a FIFO, a device, a folder) or longer
// than `limit`. Never blocks on the file's kind and never reads more than `limit` + 1 bytes. When
// content is returned and identity is given, it receives the identity of the file read.
std::optional<std::string> ReadBoundedFile(const std::filesystem::path& path, std::size_t limit,
                                           FileIdentity* identity = nullptr);

}  // namespace orvelle
