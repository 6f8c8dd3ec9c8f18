#pragma once
// Reading a file that another process controls, without letting it stall or flood the reader.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace orvelle {

// The whole content of a regular file of at most `limit` bytes. Nothing when the file is missing,
// unreadable, a symbolic link, anything but a regular file (a FIFO, a device, a folder) or longer
// than `limit`. Never blocks on the file's kind and never reads more than `limit` + 1 bytes.
std::optional<std::string> ReadBoundedFile(const std::filesystem::path& path, std::size_t limit);

}  // namespace orvelle
