#pragma once
// A private X server with openbox for the X11 desktop's tests, shared by the tests of one suite
// (each test makes its own windows and desktop connection, which go away with it). Include it
// before any X11 header: Xlib's macros (None, Bool) break GoogleTest's headers.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop.h"
#include "test_windows.h"
#include "x11_desktop.h"
#include "x_server.h"

namespace orvelle::window_helper::x11::testing {

// A delivered capture, copied out of the completion.
struct Picture {
  std::optional<std::string> error;
  bool delivered = false;
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> rgb;  // 0xRRGGBB, row by row
  std::uint32_t at(int x, int y) const { return rgb[static_cast<std::size_t>(y) * width + x]; }
};

class X11DesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  // Starts the suite's server; the desktop under test reaches it over TCP with options.tcp.
  static void StartServer(orvelle::testing::XServerOptions options);
  void SetUp() override;

  static std::string display() { return server_->display(); }

  // The snapshot, or a test failure when none is delivered.
  Content snapshot();

  Picture capture(CaptureSource::Kind kind, std::uint32_t id, Rect frame, int width, int height,
                  bool showsCursor);

  static inline std::unique_ptr<orvelle::testing::XServer> server_;
  static inline std::string desktopHost_;  // "127.0.0.1" over TCP, else empty
  std::unique_ptr<TestWindows> windows_;
  std::unique_ptr<Desktop> desktop_;
};

}  // namespace orvelle::window_helper::x11::testing
