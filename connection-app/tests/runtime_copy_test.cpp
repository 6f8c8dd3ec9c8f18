// Copies of runtime files keep the extended attributes the user may set and do not fail on the
// others.

#include <sys/stat.h>
#include <sys/xattr.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>

#include "controller_fixture.h"

#include "runtime_copy.h"

namespace orvelle::connection_app {

namespace {

// Names the faked listing adds to the file's real ones, and names whose setting is refused as the
// kernel refuses an unprivileged user.
std::vector<std::string> extraNames;
// Both lists are globals because the fakes have the plain signatures of the system calls, with no
// room for state. The test refills them for each row.
std::set<std::string> refusedNames;

// Keeps the protocol of llistxattr: size 0 asks for the length, a buffer that is too small gives
// ERANGE, and names are packed with a zero byte after each. If the file has only user.orvelle (13
// bytes with its zero), adding trusted.origin (15) gives 28.
ssize_t ListWithExtras(const char* path, char* names, std::size_t size) {
  ssize_t real = ::llistxattr(path, nullptr, 0);
  if (real < 0) return real;
  std::string all(static_cast<std::size_t>(real), '\0');
  real = ::llistxattr(path, all.data(), all.size());
  if (real < 0) return real;
  all.resize(static_cast<std::size_t>(real));
  // The character '\0' is appended as a byte of its own; the string literal "\0" would append
  // nothing and run the names together.
  for (const std::string& name : extraNames) all += name + '\0';
  if (size == 0) return static_cast<ssize_t>(all.size());
  if (size < all.size()) {
    errno = ERANGE;
    return -1;
  }
  std::memcpy(names, all.data(), all.size());
  return static_cast<ssize_t>(all.size());
}

// The extra names do not exist on the file, so their one-byte value has to come from here; a size
// of 0 asks only for the length and leaves the buffer alone.
ssize_t GetWithExtras(const char* path, const char* name, void* value, std::size_t size) {
  for (const std::string& extra : extraNames) {
    if (extra != name) continue;
    if (size >= 1) static_cast<char*>(value)[0] = 'v';
    return 1;
  }
  return ::lgetxattr(path, name, value, size);
}

int SetRefusing(const char* path, const char* name, const void* value, std::size_t size,
                int flags) {
  if (refusedNames.count(name)) {
    errno = EPERM;
    return -1;
  }
  return ::lsetxattr(path, name, value, size, flags);
}

std::optional<std::string> Attribute(const std::string& path, const char* name) {
  char value[64];
  // A value is not zero-terminated, so the returned length bounds it. One longer than 64 bytes
  // would read as absent.
  ssize_t length = ::getxattr(path.c_str(), name, value, sizeof value);
  if (length < 0) return std::nullopt;
  return std::string(value, static_cast<std::size_t>(length));
}

using RuntimeCopyTest = ControllerTest;

TEST_F(RuntimeCopyTest, KeepsUserAttributesAndLeavesOutTheOnesTheUserMayNotSet) {
  struct Row {
    const char* label;
    std::vector<std::string> extra;
    std::set<std::string> refused;
    bool copied;
  };
  // A refused attribute is left out of the copy unless it is in the user namespace: losing one of
  // those fails the whole copy.
  const Row rows[] = {
      {"user attribute only", {}, {}, true},
      {"a refused trusted attribute", {"trusted.origin"}, {"trusted.origin"}, true},
      {"a refused file capability", {"security.capability"}, {"security.capability"}, true},
      {"a refused user attribute", {}, {"user.orvelle"}, false},
  };
  const std::string from = File("libattr.dylib").string();
  std::ofstream(from) << "library";
  ::chmod(from.c_str(), 0750);
  if (::setxattr(from.c_str(), "user.orvelle", "kept", 4, 0) != 0)
    GTEST_SKIP() << "the temporary folder's file system holds no user extended attributes";
  const AttributeCalls calls{ListWithExtras, GetWithExtras, SetRefusing};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    extraNames = row.extra;
    refusedNames = row.refused;
    const std::string to = File("copy").string();
    // Without this, a copy from an earlier row could satisfy the checks of the next.
    std::filesystem::remove(to);
    EXPECT_EQ(CopyRuntimeFile(from, to, calls), row.copied);
    if (!row.copied) continue;
    EXPECT_EQ(Attribute(to, "user.orvelle"), "kept");
    struct stat attributes {};
    ::stat(to.c_str(), &attributes);
    // The mask drops the file type bits. The source got 0750 from chmod, which the umask does not
    // affect, so the copy has to match it exactly.
    EXPECT_EQ(attributes.st_mode & 07777, 0750u);
  }
  extraNames.clear();
  refusedNames.clear();
}

}  // namespace

}  // namespace orvelle::connection_app
