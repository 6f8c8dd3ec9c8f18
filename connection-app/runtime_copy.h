#pragma once
// Identical copies of the worker's runtime files: the same bytes, permission bits and extended
// attributes, as far as the user may set them.

#include <sys/types.h>
#include <sys/xattr.h>
#include <cstddef>
#include <string>

namespace orvelle::connection_app {

// The extended-attribute calls the copy makes; tests replace them, since an attribute that the
// user may not set (security.capability, trusted.*) needs privileges to create in the first place.
struct AttributeCalls {
  ssize_t (*list)(const char* path, char* names, std::size_t size) = ::llistxattr;
  ssize_t (*get)(const char* path, const char* name, void* value, std::size_t size) = ::lgetxattr;
  int (*set)(const char* path, const char* name, const void* value, std::size_t size,
             int flags) = ::lsetxattr;
};

// Copies the user.* attributes, which the owner may always set, and of the others (security.*,
// trusted.*, system.*) what the system lets the user set; an attribute of those namespaces that
// is refused is left out, for the copy's bytes and permission bits do not depend on it. False when
// the attributes cannot be listed or a user.* attribute does not copy. A file system without
// extended attributes has none to copy.
bool CopyExtendedAttributes(const std::string& from, const std::string& to,
                            const AttributeCalls& calls = {});

// Copies content and permission bits to a new file `to`, then the extended attributes.
bool CopyRuntimeFile(const std::string& from, const std::string& to,
                     const AttributeCalls& calls = {});

}  // namespace orvelle::connection_app
