#pragma once
// A runtime folder (XDG_RUNTIME_DIR) of the test program's own. Without one Qt makes
// $TMPDIR/runtime-$USER and leaves it behind, and with the session's the tests would reach the
// session's services; neither is the test's to use.

#include <string>

namespace orvelle::testing {

class PrivateRuntimeFolder {
 public:
  // Makes the folder (mode 0700) and points XDG_RUNTIME_DIR at it; removes it again at the end.
  PrivateRuntimeFolder();
  ~PrivateRuntimeFolder();
  PrivateRuntimeFolder(const PrivateRuntimeFolder&) = delete;
  PrivateRuntimeFolder& operator=(const PrivateRuntimeFolder&) = delete;

  bool ok() const { return !path_.empty(); }

 private:
  std::string path_;
};

}  // namespace orvelle::testing
