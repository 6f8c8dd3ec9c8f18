#include "input_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "poll_until.h"
#include "test_windows.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;

namespace orvelle::window_helper::testing {
namespace {

using ::orvelle::testing::PollUntil;
using ::orvelle::testing::StopProcess;
using Clock = std::chrono::steady_clock;

Clock::time_point Deadline(double seconds) {
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// The X display, and no Wayland compositor of a session around the tests.
std::vector<std::string> EnvironmentWith(const std::string& display) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry = *e;
    if (!entry.starts_with("DISPLAY=") && !entry.starts_with("WAYLAND_DISPLAY=")) {
      env.emplace_back(entry);
    }
  }
  env.push_back("DISPLAY=" + display);
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Starts argv with the display set; stdin and stdout as given (-1: /dev/null).
pid_t Spawn(std::vector<std::string> argv, const std::string& display, int in, int out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) {
    posix_spawn_file_actions_adddup2(&actions, in, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (out >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  auto env = EnvironmentWith(display);
  auto args = Pointers(argv);
  auto envp = Pointers(env);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// An Xlib connection of the test's own, to look at the server from outside the helper.
struct Probe {
  explicit Probe(const std::string& display) : display(XOpenDisplay(display.c_str())) {}
  ~Probe() {
    if (display != nullptr) XCloseDisplay(display);
  }
  Display* display;
};

}  // namespace

long RecordedEvent::number(const std::string& name) const {
  auto it = fields.find(name);
  return it == fields.end() ? 0 : std::strtol(it->second.c_str(), nullptr, 0);
}

std::string RecordedEvent::text() const {
  auto it = fields.find("utf8");
  std::string text;
  if (it == fields.end()) return text;
  for (std::size_t i = 0; i + 1 < it->second.size(); i += 2) {
    text += static_cast<char>(std::stoi(it->second.substr(i, 2), nullptr, 16));
  }
  return text;
}

RecordingWindow::RecordingWindow(const std::string& display, const std::string& directory,
                                 const WindowOptions& options) {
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
  pid_ = Spawn(argv, display, -1, -1);
}

RecordingWindow::~RecordingWindow() { StopProcess(pid_); }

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
  if (pid_ <= 0 || waitpid(pid_, &status, WNOHANG) != pid_) {
    std::ifstream wchan("/proc/" + std::to_string(pid_) + "/wchan");
    std::string where;
    std::getline(wchan, where);
    return "still running, waiting in " + where;
  }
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
  return PollUntil([&] { return done(events()); }, std::chrono::duration<double>(seconds));
}

Recording RecordingWindow::only(std::initializer_list<const char*> kinds) const {
  Recording out;
  for (RecordedEvent& event : events()) {
    for (const char* kind : kinds) {
      if (event.kind == kind) {
        out.push_back(std::move(event));
        break;
      }
    }
  }
  return out;
}

HelperProcess::HelperProcess(const std::string& display) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  pid_ = Spawn({ORVELLE_WINDOW_HELPER}, display, in[0], out[1]);
  close(in[0]);
  close(out[1]);
  input_ = in[1];
  output_ = out[0];
}

HelperProcess::~HelperProcess() {
  closeInput();
  if (wait(5) == -1) StopProcess(pid_);
  if (output_ >= 0) close(output_);
}

nlohmann::json HelperProcess::request(const nlohmann::json& request, double seconds) {
  if (input_ < 0) return nullptr;
  const std::string line = request.dump() + "\n";
  if (write(input_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    return nullptr;
  }
  const auto deadline = Deadline(seconds);
  while (buffer_.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd fd{output_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0) {
      if (left.count() <= 0) return nullptr;
      continue;
    }
    char chunk[65536];
    const ssize_t n = read(output_, chunk, sizeof chunk);
    if (n <= 0) return nullptr;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
  const std::size_t end = buffer_.find('\n');
  const std::string reply = buffer_.substr(0, end);
  buffer_.erase(0, end + 1);
  return nlohmann::json::parse(reply, nullptr, false);
}

void HelperProcess::closeInput() {
  if (input_ >= 0) close(input_);
  input_ = -1;
}

int HelperProcess::wait(double seconds) {
  if (pid_ <= 0) return -1;
  int status = 0;
  if (!PollUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; },
                 std::chrono::duration<double>(seconds)))
    return -1;
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void InputIntegrationTest::SetUp() {
  orvelle::testing::XServerOptions options;
  options.windowManager = true;
  server = std::make_unique<orvelle::testing::XServer>(options);
  ASSERT_TRUE(server->ok()) << server->error();
  char pattern[] = "/tmp/orvelle-input-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  directory = pattern;
  helper = std::make_unique<HelperProcess>(server->display());
  ASSERT_TRUE(helper->started());
}

void InputIntegrationTest::TearDown() {
  helper.reset();
  windows.clear();
  server.reset();
  std::error_code ignored;
  if (!directory.empty()) std::filesystem::remove_all(directory, ignored);
}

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
  std::vector<unsigned long> map(keysyms, keysyms + (high - low + 1) * perKeycode);
  XFree(keysyms);
  return map;
}

unsigned long InputIntegrationTest::activeWindow() {
  Probe probe(server->display());
  if (probe.display == nullptr) return 0;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  unsigned long active = 0;
  if (XGetWindowProperty(probe.display, DefaultRootWindow(probe.display),
                         XInternAtom(probe.display, "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                         XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    if (count == 1 && format == 32) active = *reinterpret_cast<unsigned long*>(data);
    XFree(data);
  }
  return active;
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
  return (mask & (Button1Mask | Button2Mask | Button3Mask)) != 0;
}

bool InputIntegrationTest::anyKeyHeld() {
  Probe probe(server->display());
  if (probe.display == nullptr) return false;
  char keys[32] = {};
  XQueryKeymap(probe.display, keys);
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
  return XkbGetState(probe.display, XkbUseCoreKbd, &state) == Success && state.group == group;
}

bool InputIntegrationTest::LockModifiers(unsigned mask, unsigned values) {
  Probe probe(server->display());
  if (probe.display == nullptr || !XkbLockModifiers(probe.display, XkbUseCoreKbd, mask, values))
    return false;
  XSync(probe.display, False);
  return true;
}

unsigned InputIntegrationTest::LockedModifiers() {
  Probe probe(server->display());
  XkbStateRec state{};
  if (probe.display == nullptr || XkbGetState(probe.display, XkbUseCoreKbd, &state) != Success)
    return 0;
  return state.locked_mods;
}

int InputIntegrationTest::runOnDisplay(const std::vector<std::string>& argv) {
  const pid_t pid = Spawn(argv, server->display(), -1, -1);
  if (pid <= 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace orvelle::window_helper::testing
