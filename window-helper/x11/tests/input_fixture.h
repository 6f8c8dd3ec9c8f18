#pragma once
// What the input integration tests stand on: a private X server with openbox, recording windows
// (recording_window.cpp) that report the events they receive, and the real window helper program
// driven through its standard streams, as the worker drives it.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json_lines_process.h"

#include "x_server.h"

namespace orvelle::window_helper::testing {

// One line of a recording window: its kind ("press", "key", ...) and its name=value fields.
struct RecordedEvent {
  std::string kind;
  std::map<std::string, std::string> fields;

  long number(const std::string& name) const;  // decimal or 0x hexadecimal; 0 when absent
  std::string text() const;                    // the UTF-8 of a "key" line, decoded
};

using Recording = std::vector<RecordedEvent>;

struct WindowOptions {
  std::string title;
  int x = 100, y = 100, width = 400, height = 300;
  std::string color = "#3060c0";
  std::optional<pid_t> pid;                   // _NET_WM_PID; default: the window's own process
  std::optional<unsigned long> transientFor;  // make it a dialog of this window
  bool takesFocus = true;                     // false: WM_HINTS input false (xeyes, xclock)
};

// A recording window in a process of its own.
class RecordingWindow {
 public:
  RecordingWindow(const std::string& display, const std::string& directory,
                  const WindowOptions& options);
  ~RecordingWindow();
  RecordingWindow(const RecordingWindow&) = delete;
  RecordingWindow& operator=(const RecordingWindow&) = delete;

  // The waits below end as soon as what they wait for holds; their default deadlines are
  // generous, for a loaded machine.

  // Waits until the window is mapped and exposed; false after the deadline.
  bool waitReady(double seconds = 60);
  // How the process ended, or "still running".
  std::string exited();
  unsigned long window() const { return window_; }
  pid_t pid() const { return pid_; }

  Recording events() const;
  // Polls the recording until `done` holds for it; false after the deadline.
  bool waitFor(const std::function<bool(const Recording&)>& done, double seconds = 60) const;
  // Events of the given kinds only, in order.
  Recording only(std::initializer_list<const char*> kinds) const;

 private:
  std::string path_;
  pid_t pid_ = -1;
  unsigned long window_ = 0;
};

// The window helper program on pipes, on the given display.
class HelperProcess : public orvelle::testing::JsonLinesProcess {
 public:
  explicit HelperProcess(const std::string& display);
};

// A private X server with openbox, a helper, and windows made for the test.
class InputIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts a recording window and waits until the window manager lists it.
  RecordingWindow& openWindow(const WindowOptions& options);
  // The target identifier that "windows" lists for the window, empty when it is not listed.
  std::string targetOf(const RecordingWindow& window);
  // The first display's target identifier.
  std::string displayTarget();
  // An "input" request's reply; null when none came within `seconds`.
  nlohmann::json input(nlohmann::json params, double seconds = 20);

  // The server's keyboard map, every keycode's keysyms.
  std::vector<unsigned long> keyboardMap();
  // The active window as the window manager reports it, 0 for none.
  unsigned long activeWindow();
  // Polls until the window manager reports the window active; false after the deadline.
  bool waitUntilActive(unsigned long window, double seconds = 60);
  // Whether a pointer button or a key is held on the server now.
  bool anyButtonHeld();
  bool anyKeyHeld();
  // Where the window's top-left pixel is on the root window.
  std::pair<int, int> rootOrigin(const RecordingWindow& window);
  // Locks the keyboard's group (0 first) as a layout switcher does.
  bool lockKeyboardGroup(int group);
  // Sets the locked state of the modifiers in `mask` to `values` (Caps Lock is the Lock modifier);
  // false when the server refused.
  bool LockModifiers(unsigned mask, unsigned values);
  // The modifiers locked now.
  unsigned LockedModifiers();
  // Runs a program on the test's display; its exit status.
  int runOnDisplay(const std::vector<std::string>& argv);

  std::unique_ptr<orvelle::testing::XServer> server;
  std::unique_ptr<HelperProcess> helper;
  std::string directory;
  std::vector<std::unique_ptr<RecordingWindow>> windows;
};

}  // namespace orvelle::window_helper::testing
