/*
 * Runs the window helper against an X server started for the test and observes from outside what
 * its input does. Each recording window is a child process that logs its events to a file;
 * events() parses that file anew on each call, and waitFor() polls it until a condition holds.
 * Requests go to the helper as JSON, while held keys, the active window and similar state are read
 * over short-lived Xlib connections independent of the helper. A recording window's identifier is
 * known only once waitReady() has succeeded, so openWindow() waits for that before it looks the
 * window up in the helper's list.
 */
#include "input_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "poll_until.h"
#include "test_windows.h"
#include "x_properties.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace orvelle::window_helper::testing {
namespace {

using ::orvelle::testing::PollUntil;
using ::orvelle::testing::StartProcess;
using ::orvelle::testing::StopProcess;

// An Xlib connection of the test's own, to look at the server from outside the helper.
struct Probe {
  // XOpenDisplay returns null when it cannot connect, so check `display` before use.
  explicit Probe(const std::string& display) : display(XOpenDisplay(display.c_str())) {}
  ~Probe() {
    if (display != nullptr) XCloseDisplay(display);
  }
  Display* display;
};

}  // namespace

long RecordedEvent::number(const std::string& name) const {
  auto it = fields.find(name);
  // Base 0 reads the prefix: "0x1f" and "31" both give 31. A missing field gives 0, the same as a
  // recorded zero.
  return it == fields.end() ? 0 : std::strtol(it->second.c_str(), nullptr, 0);
}

std::string RecordedEvent::text() const {
  auto it = fields.find("utf8");
  std::string text;
  if (it == fields.end()) return text;
  // Two hex digits make one byte: "c3a9" becomes the bytes C3 A9, which is "é" in UTF-8. A single
  // digit left at the end is ignored.
  for (std::size_t i = 0; i + 1 < it->second.size(); i += 2) {
    text += static_cast<char>(std::stoi(it->second.substr(i, 2), nullptr, 16));
  }
  return text;
}

RecordingWindow::RecordingWindow(const std::string& display, const std::string& directory,
                                 const WindowOptions& options) {
  // Shared by all windows of the test process, so windows that log to the same directory get
  // different files.
  static int serial = 0;
  path_ = directory + "/window-" + std::to_string(++serial) + ".log";
  std::vector<std::string> argv = {ORVELLE_RECORDING_WINDOW,
                                   "--title",
                                   options.title,
                                   "--geometry",
                                   std::to_string(options.width) + "x" +
                                       std::to_string(options.height) + "+" +
                                       std::to_string(options.x) + "+" + std::to_string(options.y),
                                   "--color",
                                   options.color,
                                   "--output",
                                   path_};
  if (options.pid) argv.insert(argv.end(), {"--pid", std::to_string(*options.pid)});
  if (options.transientFor) {
    argv.insert(argv.end(), {"--transient-for", std::to_string(*options.transientFor)});
  }
  if (!options.takesFocus) argv.insert(argv.end(), {"--takes-focus", "no"});
  pid_ = StartProcess(argv, {"DISPLAY=" + display}, -1, -1);
}

RecordingWindow::~RecordingWindow() { StopProcess(pid_); }

// Besides waiting, this stores the window's identifier from the first "ready" event; window_ is
// not set from the log before that.
bool RecordingWindow::waitReady(double seconds) {
  return waitFor(
      [this](const Recording& events) {
        for (const RecordedEvent& event : events) {
          if (event.kind == "ready") {
            window_ = static_cast<unsigned long>(event.number("window"));
            return true;
          }
        }
        return false;
      },
      seconds);
}

std::string RecordingWindow::exited() {
  int status = 0;
  // WNOHANG makes waitpid return 0 while the child runs, so this never blocks. The wchan file
  // names the kernel function a sleeping process waits in, which helps to explain a window that
  // did not appear.
  if (pid_ <= 0 || waitpid(pid_, &status, WNOHANG) != pid_) {
    std::ifstream wchan("/proc/" + std::to_string(pid_) + "/wchan");
    std::string where;
    std::getline(wchan, where);
    return "still running, waiting in " + where;
  }
  // The child has been reaped and the system may reuse its number, so the destructor must not pass
  // it to StopProcess.
  pid_ = -1;
  return WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status)) : "killed";
}

Recording RecordingWindow::events() const {
  Recording events;
  std::ifstream file(path_);
  std::string line;
  while (std::getline(file, line)) {
    if (file.eof()) break;  // a line still being written
    std::istringstream words(line);
    RecordedEvent event;
    words >> event.kind;
    std::string field;
    while (words >> field) {
      // The first word is the kind and the others are split at their first "=": "key code=38
      // utf8=61" gives the kind "key" with the fields code and utf8. Words without "=" are
      // skipped, and a value cannot contain spaces.
      const auto equals = field.find('=');
      if (equals != std::string::npos) {
        event.fields[field.substr(0, equals)] = field.substr(equals + 1);
      }
    }
    events.push_back(std::move(event));
  }
  return events;
}

bool RecordingWindow::waitFor(const std::function<bool(const Recording&)>& done,
                              double seconds) const {
  // The condition gets the whole recording from the start on each poll, so it should judge that
  // list alone and not add up counts across calls.
  return PollUntil([&] { return done(events()); }, std::chrono::duration<double>(seconds));
}

Recording RecordingWindow::only(std::initializer_list<const char*> kinds) const {
  Recording out;
  for (RecordedEvent& event : events()) {
    for (const char* kind : kinds) {
      if (event.kind == kind) {
        out.push_back(std::move(event));
        // The event has been moved from; without the break, a kind listed twice would add it
        // again, emptied.
        break;
      }
    }
  }
  return out;
}

HelperProcess::HelperProcess(const std::string& display)
    : JsonLinesProcess({ORVELLE_WINDOW_HELPER}, {"DISPLAY=" + display}) {}

void InputIntegrationTest::SetUp() {
  orvelle::testing::XServerOptions options;
  options.windowManager = true;
  // The server comes first because the helper and the windows need its display name. A failed
  // ASSERT returns from SetUp at once, leaving the later members unset, which TearDown copes with.
  server = std::make_unique<orvelle::testing::XServer>(options);
  ASSERT_TRUE(server->ok()) << server->error();
  // A writable array, since mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/orvelle-input-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  directory = pattern;
  helper = std::make_unique<HelperProcess>(server->display());
  ASSERT_TRUE(helper->started());
}

void InputIntegrationTest::TearDown() {
  // The helper and the windows are the server's clients, so they go before it. The directory goes
  // last, when the windows that write their logs there have been stopped.
  helper.reset();
  windows.clear();
  server.reset();
  std::error_code ignored;
  if (!directory.empty()) std::filesystem::remove_all(directory, ignored);
}

// The reference stays valid when more windows are opened, because the vector holds pointers; it
// ends with TearDown. A window that does not appear fails the test through EXPECT but does not
// stop it here.
RecordingWindow& InputIntegrationTest::openWindow(const WindowOptions& options) {
  windows.push_back(std::make_unique<RecordingWindow>(server->display(), directory, options));
  RecordingWindow& window = *windows.back();
  EXPECT_TRUE(window.waitReady()) << options.title << " did not appear: " << window.exited();
  // Ready means mapped; the window manager lists the window a moment later.
  PollUntil([&] { return !targetOf(window).empty(); }, std::chrono::seconds(5),
            std::chrono::milliseconds(10));
  return window;
}

std::string InputIntegrationTest::targetOf(const RecordingWindow& window) {
  const nlohmann::json reply = helper->request({{"method", "windows"}});
  if (!reply.contains("result")) return {};
  // Window targets are "window id:process id".
  const std::string prefix = std::to_string(window.window()) + ":";
  for (const auto& entry : reply["result"]["windows"]) {
    const std::string id = entry.value("id", "");
    if (id.rfind(prefix, 0) == 0) return id;
  }
  return {};
}

std::string InputIntegrationTest::displayTarget() {
  const nlohmann::json reply = helper->request({{"method", "windows"}});
  if (!reply.contains("result")) return {};
  for (const auto& entry : reply["result"]["windows"]) {
    const std::string id = entry.value("id", "");
    if (id.rfind("display:", 0) == 0) return id;
  }
  return {};
}

nlohmann::json InputIntegrationTest::input(nlohmann::json params, double seconds) {
  return helper->request({{"method", "input"}, {"params", std::move(params)}}, seconds);
}

std::vector<unsigned long> InputIntegrationTest::keyboardMap() {
  Probe probe(server->display());
  if (probe.display == nullptr) return {};
  int low = 0, high = 0, perKeycode = 0;
  XDisplayKeycodes(probe.display, &low, &high);
  KeySym* keysyms =
      XGetKeyboardMapping(probe.display, static_cast<KeyCode>(low), high - low + 1, &perKeycode);
  // One flat list with perKeycode entries for each keycode: with keycodes 8 to 255 and 7 entries
  // each, it has 248 * 7 = 1736 elements, and keycode k starts at (k - 8) * 7. Comparing two such
  // lists shows whether the mapping changed in between.
  std::vector<unsigned long> map(keysyms, keysyms + (high - low + 1) * perKeycode);
  XFree(keysyms);
  return map;
}

unsigned long InputIntegrationTest::activeWindow() {
  Probe probe(server->display());
  if (probe.display == nullptr) return 0;
  const std::vector<unsigned long> active = orvelle::testing::ReadListProperty(
      probe.display, DefaultRootWindow(probe.display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  // Zero stands for no single active window as well as for a failed connection above.
  return active.size() == 1 ? active[0] : 0;
}

bool InputIntegrationTest::waitUntilActive(unsigned long window, double seconds) {
  return PollUntil([&] { return activeWindow() == window; }, std::chrono::duration<double>(seconds),
                   std::chrono::milliseconds(10));
}

bool InputIntegrationTest::anyButtonHeld() {
  Probe probe(server->display());
  if (probe.display == nullptr) return false;
  Window root, child;
  int rootX, rootY, x, y;
  unsigned int mask = 0;
  XQueryPointer(probe.display, DefaultRootWindow(probe.display), &root, &child, &rootX, &rootY, &x,
                &y, &mask);
  // The mask also carries modifiers such as Shift, so the first three buttons are picked out;
  // others are not looked at.
  return (mask & (Button1Mask | Button2Mask | Button3Mask)) != 0;
}

bool InputIntegrationTest::anyKeyHeld() {
  Probe probe(server->display());
  if (probe.display == nullptr) return false;
  char keys[32] = {};
  XQueryKeymap(probe.display, keys);
  // The 32 bytes hold one bit for each of 256 keycodes, so a byte other than zero means that some
  // key is down.
  for (const char byte : keys) {
    if (byte != 0) return true;
  }
  return false;
}

std::pair<int, int> InputIntegrationTest::rootOrigin(const RecordingWindow& window) {
  Probe probe(server->display());
  int x = 0, y = 0;
  Window child;
  if (probe.display != nullptr) {
    // Translates the window's own corner (0, 0) to the root, which gives the right position even
    // when the window manager has put the window inside a frame.
    XTranslateCoordinates(probe.display, window.window(), DefaultRootWindow(probe.display), 0, 0,
                          &x, &y, &child);
  }
  return {x, y};
}

bool InputIntegrationTest::lockKeyboardGroup(int group) {
  Probe probe(server->display());
  if (probe.display == nullptr || !XkbLockGroup(probe.display, XkbUseCoreKbd, group)) {
    return false;
  }
  XkbStateRec state{};
  // XkbLockGroup only queues its request. Reading the state waits for a reply, so the server has
  // handled the lock by then, and the comparison catches a group that the keymap does not have.
  return XkbGetState(probe.display, XkbUseCoreKbd, &state) == Success && state.group == group;
}

// `mask` selects the modifiers to change and `values` gives their new state: with LockMask |
// Mod2Mask and Mod2Mask, Caps Lock is released, Mod2 is locked and the others stay as they are.
bool InputIntegrationTest::LockModifiers(unsigned mask, unsigned values) {
  Probe probe(server->display());
  if (probe.display == nullptr || !XkbLockModifiers(probe.display, XkbUseCoreKbd, mask, values))
    return false;
  // Waits until the server has processed the request, so the lock is in force before the test goes
  // on to use the helper, which has a connection of its own.
  XSync(probe.display, False);
  return true;
}

unsigned InputIntegrationTest::LockedModifiers() {
  Probe probe(server->display());
  XkbStateRec state{};
  if (probe.display == nullptr || XkbGetState(probe.display, XkbUseCoreKbd, &state) != Success)
    return 0;
  // Just the locked modifiers, not those held down. A failed query also gives 0.
  return state.locked_mods;
}

int InputIntegrationTest::runOnDisplay(const std::vector<std::string>& argv) {
  const pid_t pid = StartProcess(argv, {"DISPLAY=" + server->display()}, -1, -1);
  if (pid <= 0) return -1;
  int status = 0;
  // Blocks until the program ends, with no time limit. A program that could not be started or was
  // killed by a signal gives -1, which no exit status can be.
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace orvelle::window_helper::testing
