/*
 * Copies a file to a new path and then carries its extended attributes over one by one, through
 * calls that can be replaced.
 */
#include "runtime_copy.h"

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <vector>

namespace orvelle::connection_app {

namespace {

bool UserAttribute(std::string_view name) { return name.starts_with("user."); }

// Asks for the length first, then for the value. The second length is the one written, since the
// value may have shrunk in between; one that has grown no longer fits and fails.
bool CopyAttribute(const std::string& from, const std::string& to, const char* name,
                   const AttributeCalls& calls) {
  ssize_t length = calls.get(from.c_str(), name, nullptr, 0);
  if (length < 0) return false;
  std::vector<char> value(static_cast<std::size_t>(length));
  length = calls.get(from.c_str(), name, value.data(), value.size());
  return length >= 0 &&
         calls.set(to.c_str(), name, value.data(), static_cast<std::size_t>(length), 0) == 0;
}

}  // namespace

bool CopyExtendedAttributes(const std::string& from, const std::string& to,
                            const AttributeCalls& calls) {
  ssize_t size = calls.list(from.c_str(), nullptr, 0);
  if (size < 0) return errno == ENOTSUP;
  std::vector<char> names(static_cast<std::size_t>(size));
  size = calls.list(from.c_str(), names.data(), names.size());
  if (size < 0) return false;
  for (std::size_t at = 0; at < static_cast<std::size_t>(size);) {
    const char* name = names.data() + at;
    // The names lie end to end, each closed by a null byte: for "user.a" and "user.b", 14 bytes in
    // all, the offset goes 0, 7, 14.
    at += std::char_traits<char>::length(name) + 1;
    if (!CopyAttribute(from, to, name, calls) && UserAttribute(name)) return false;
  }
  return true;
}

bool CopyRuntimeFile(const std::string& from, const std::string& to, const AttributeCalls& calls) {
  std::error_code error;
  // With no copy option set, an existing target is an error and is not overwritten.
  return std::filesystem::copy_file(from, to, std::filesystem::copy_options::none, error) &&
         CopyExtendedAttributes(from, to, calls);
}

}  // namespace orvelle::connection_app
