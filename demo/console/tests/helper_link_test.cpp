// The console's link to the real window helper: the helper is started with --socket, connects
// and answers over the socket. With no display it answers every request with its own error, which
// shows that the request went through it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "helper_link.h"

namespace orvelle::demo {
namespace {

namespace fs = std::filesystem;

// Sets or unsets an environment variable for the test's life, and puts it back.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(HelperLink, ReachesTheHelperUnderATemporaryFolderTooLongForASocket) {
  std::string pattern = (fs::temp_directory_path() / "console-link-XXXXXX").string();
  ASSERT_TRUE(mkdtemp(pattern.data()));
  const fs::path folder = pattern;
  // Longer than a socket's path may be (107 bytes), as a deep home or a build farm's can be.
  const fs::path longTemporary = folder / std::string(120, 't');
  fs::create_directories(longTemporary);
  {
    ScopedVariable tmpdir("TMPDIR", longTemporary.string());
    ScopedVariable display("DISPLAY", std::nullopt);
    ScopedVariable wayland("WAYLAND_DISPLAY", std::nullopt);
    HelperLink link(WINDOW_HELPER_PATH);
    for (const char* method : {"windows", "capture"}) {
      SCOPED_TRACE(method);
      EXPECT_EQ(link.request({{"method", method}}),
                nlohmann::json({{"error", "No X display is available."}}));
    }
  }
  // The link's private folder went with it.
  EXPECT_TRUE(fs::is_empty(longTemporary));
  fs::remove_all(folder);
}

}  // namespace
}  // namespace orvelle::demo
