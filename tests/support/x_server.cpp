#include "x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "poll_until.h"
#include "x_properties.h"

extern char** environ;

namespace orvelle::testing {

namespace {

using Clock = std::chrono::steady_clock;

// How long a server or the window manager may take to come up. Generous, since a loaded machine
// takes many times the usual fraction of a second, and one that is ready ends the wait at once.
constexpr std::chrono::seconds kStartLimit{60};

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  // A program pointed at an X display is tested on it: the programs prefer a Wayland compositor,
  // so a Wayland session around the tests is not passed on (unless the entries name one).
  bool xDisplay = false;
  for (const auto& x : extra) xDisplay |= x.starts_with("DISPLAY=");
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool overridden = xDisplay && name == "WAYLAND_DISPLAY";
    for (const auto& x : extra) overridden |= x.substr(0, x.find('=')) == name;
    if (!overridden) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

pid_t Spawn(std::vector<std::string> argv, const std::vector<std::string>& environment, int in,
            int out, int err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  auto env = Environment(environment);
  auto args = Pointers(argv);
  auto envp = Pointers(env);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

const char* kDummyConfig = R"(Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
  Option "DacSpeed" "1000"
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Option "ReducedBlanking"
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 3840 2160
  EndSubSection
EndSection
)";

}  // namespace

pid_t StartProcess(const std::vector<std::string>& argv,
                   const std::vector<std::string>& environment) {
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  pid_t pid = Spawn(argv, environment, null, null, null);
  close(null);
  return pid;
}

pid_t StartProcess(const std::vector<std::string>& argv,
                   const std::vector<std::string>& environment, int in, int out) {
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  pid_t pid = Spawn(argv, environment, in >= 0 ? in : null, out >= 0 ? out : null, STDERR_FILENO);
  close(null);
  return pid;
}

void StopProcess(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (PollUntil([&] { return waitpid(pid, nullptr, WNOHANG) == pid; }, std::chrono::seconds(3),
                std::chrono::milliseconds(10)))
    return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input,
                         const std::vector<std::string>& environment, double timeoutSeconds) {
  int inPipe[2], outPipe[2], errPipe[2];
  ProcessResult result;
  if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC)) {
    return result;
  }
  pid_t pid = Spawn(argv, environment, inPipe[0], outPipe[1], errPipe[1]);
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  if (pid < 0) {
    close(inPipe[1]);
    close(outPipe[0]);
    close(errPipe[0]);
    return result;
  }
  fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
  // A child may exit without reading its input (that can be what a test checks); the write then
  // fails with EPIPE instead of killing the test.
  std::signal(SIGPIPE, SIG_IGN);
  std::size_t written = 0;
  if (input.empty()) {
    close(inPipe[1]);
    inPipe[1] = -1;
  }
  auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
  bool outOpen = true, errOpen = true;
  while ((outOpen || errOpen) && Clock::now() < deadline) {
    pollfd fds[3] = {{outOpen ? outPipe[0] : -1, POLLIN, 0},
                     {errOpen ? errPipe[0] : -1, POLLIN, 0},
                     {inPipe[1], POLLOUT, 0}};
    if (poll(fds, 3, 50) < 0 && errno != EINTR) break;
    char buffer[65536];
    for (int k = 0; k < 2; ++k) {
      if (!(fds[k].revents & (POLLIN | POLLHUP))) continue;
      ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
      if (n > 0) {
        (k == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      } else {
        (k == 0 ? outOpen : errOpen) = false;
      }
    }
    if (inPipe[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR))) {
      ssize_t n = write(inPipe[1], input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n < 0 && errno != EAGAIN) written = input.size();
      if (written == input.size()) {
        close(inPipe[1]);
        inPipe[1] = -1;
      }
    }
  }
  if (inPipe[1] >= 0) close(inPipe[1]);
  close(outPipe[0]);
  close(errPipe[0]);
  int status = 0;
  if (PollUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, deadline - Clock::now())) {
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  result.status = -1;
  return result;
}

XServer::XServer(XServerOptions options) {
  char pattern[] = "/tmp/orvelle-x.XXXXXX";
  if (!mkdtemp(pattern)) {
    error_ = "cannot make a temporary folder";
    return;
  }
  tempDir_ = pattern;
  int fds[2];
  if (pipe(fds) != 0) {  // the write end must stay open across exec for -displayfd
    error_ = "cannot make a pipe";
    return;
  }
  std::vector<std::string> argv;
  std::string fd = std::to_string(fds[1]);
  if (options.kind == XServerOptions::Kind::kXvfb) {
    argv = {
        "Xvfb",      "-displayfd",
        fd,          "-screen",
        "0",         std::to_string(options.width) + "x" + std::to_string(options.height) + "x24",
        "-nolisten", "tcp",
        "-noreset",  "+extension",
        "RANDR"};
    if (!options.sharedMemory) argv.insert(argv.end(), {"-extension", "MIT-SHM"});
    if (options.tcp) argv.insert(argv.end(), {"-listen", "tcp"});
  } else {
    std::string config = tempDir_ + "/xorg.conf";
    std::ofstream(config) << kDummyConfig;
    argv = {"Xorg",
            "-displayfd",
            fd,
            "-config",
            config,
            "-configdir",
            tempDir_ + "/none",
            "-logfile",
            tempDir_ + "/xorg.log",
            "-nolisten",
            "tcp",
            "-noreset",
            "-novtswitch",
            "-sharevts"};
  }
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  server_ = Spawn(argv, {}, null, null, null);
  close(null);
  close(fds[1]);
  if (server_ < 0) {
    close(fds[0]);
    error_ = "cannot start " + argv[0];
    return;
  }
  std::string number;
  auto deadline = Clock::now() + kStartLimit;
  while (Clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char c;
    ssize_t n = read(fds[0], &c, 1);
    if (n <= 0 || c == '\n') break;
    number.push_back(c);
  }
  close(fds[0]);
  if (number.empty()) {
    error_ = argv[0] + " did not report a display";
    return;
  }
  display_ = ":" + number;
  if (options.windowManager) {
    windowManager_ = StartProcess({"openbox", "--sm-disable"}, {"DISPLAY=" + display_});
    if (windowManager_ < 0 || !WaitForWindowManager()) error_ = "openbox did not start";
  }
}

namespace {

bool ListedAsClient(Display* dpy, Window window) {
  const std::vector<unsigned long> clients =
      ReadListProperty(dpy, DefaultRootWindow(dpy), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  return std::find(clients.begin(), clients.end(), window) != clients.end();
}

}  // namespace

// openbox announces itself (and even redirects map requests) before it handles them, and drops a
// map request that comes in that gap: the window stays unmanaged. So a probe window is mapped
// again until the manager lists it, then destroyed, and the manager must let go of it before the
// server is handed out, or a test's connection could be given the same window id.
bool XServer::WaitForWindowManager() {
  Display* dpy = XOpenDisplay(display_.c_str());
  if (!dpy) return false;
  const Window probe = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, 0, 0);
  auto nextMap = Clock::now();
  const bool managed = PollUntil(
      [&] {
        if (Clock::now() >= nextMap) {
          XMapWindow(dpy, probe);
          XSync(dpy, False);
          nextMap = Clock::now() + std::chrono::milliseconds(200);
        }
        return ListedAsClient(dpy, probe);
      },
      kStartLimit);
  XDestroyWindow(dpy, probe);
  XSync(dpy, False);
  const bool released =
      managed && PollUntil([&] { return !ListedAsClient(dpy, probe); }, kStartLimit);
  XCloseDisplay(dpy);
  return released;
}

namespace {

// The lock files of the display numbers handed out. An X server does not start on a display
// whose lock file names a live process (one started with -displayfd takes the next number), so
// holding the lock keeps the number unused; the files go when the test process ends.
class DisplayReservations {
 public:
  ~DisplayReservations() {
    for (const std::string& path : paths_) ::unlink(path.c_str());
  }

  // Takes the lock of display `number` as a server does: the process id in ten columns.
  bool reserve(int number) {
    const std::string path = "/tmp/.X" + std::to_string(number) + "-lock";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    if (fd < 0) return false;
    char pid[16];
    const int length = std::snprintf(pid, sizeof pid, "%10ld\n", static_cast<long>(::getpid()));
    const bool written = ::write(fd, pid, static_cast<std::size_t>(length)) == length;
    ::close(fd);
    if (!written) {
      ::unlink(path.c_str());
      return false;
    }
    paths_.push_back(path);
    return true;
  }

 private:
  std::vector<std::string> paths_;
};

}  // namespace

std::string UnusedDisplay() {
  static DisplayReservations reservations;
  // Local clients reach display N through the socket /tmp/.X11-unix/XN or the abstract socket of
  // that name, and a server that is starting holds /tmp/.XN-lock first.
  std::ifstream unixSockets("/proc/net/unix");
  std::ostringstream listing;
  listing << unixSockets.rdbuf();
  const std::string listed = listing.str();
  for (int number = 4091;; ++number) {
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
    const bool taken =
        std::filesystem::exists(socket) || listed.find("@" + socket + "\n") != std::string::npos;
    if (!taken && reservations.reserve(number)) return ":" + std::to_string(number);
  }
}

XServer::~XServer() {
  StopProcess(windowManager_);
  StopProcess(server_);
  if (!tempDir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(tempDir_, ec);
  }
}

}  // namespace orvelle::testing
