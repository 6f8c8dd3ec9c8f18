/*
 * Starts a headless sway in a temporary folder and hands tests the variables and commands that
 * reach it. The constructor works in a fixed order: write the config, give folder and config to
 * sway's user, start the process, then poll for its sockets and output. It returns at the first
 * failure with error_ set, and the destructor cleans up what was made by then. The other methods
 * use the socket paths found while polling, so they need ok() to be true.
 */
#include "sway_session.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "wayland/sway_ipc.h"

namespace orvelle::testing {
namespace {

// A uid without an account (and so without files of its own) for sway, when the test runs as
// root. Any one will do: each session has its own runtime folder.
uid_t FreeUid() {
  // Tries 61000 to 64999 and takes the first uid without a passwd entry; 65534 is returned only
  // when none of these 4000 is free.
  for (uid_t uid = 61000; uid < 65000; ++uid) {
    if (getpwuid(uid) == nullptr) return uid;
  }
  return 65534;
}

bool Installed(const char* program) {
  for (const char* folder : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
    if (access((std::string(folder) + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

std::string FindEntry(const std::string& folder, const std::string& prefix,
                      const std::string& notSuffix) {
  std::error_code error;
  // A folder that cannot be read gives an empty range, hence an empty result. With the suffix
  // ".lock", "wayland-1" is accepted and "wayland-1.lock" is skipped.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix) && !name.ends_with(notSuffix)) return entry.path().string();
  }
  return {};
}

}  // namespace

SwaySession::SwaySession(SwayOptions options) {
  if (!Installed("sway") || !Installed("swaymsg")) {
    error_ = "sway is not installed (scripts/setup installs it)";
    return;
  }
  char folder[] = "/tmp/orvelle-sway-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    error_ = "no runtime folder for sway";
    return;
  }
  runtimeDir_ = folder;
  const std::string config = runtimeDir_ + "/config";
  {
    // The inner scope closes the stream, which flushes the config before sway is started to read
    // it.
    std::ofstream out(config);
    out << "xwayland disable\n"
        << "default_border none\n"
        << "focus_follows_mouse no\n"
        << "output HEADLESS-1 mode " << options.width << "x" << options.height << " position 0 0\n";
  }
  const bool root = geteuid() == 0;
  const uid_t uid = root ? FreeUid() : geteuid();
  const gid_t gid = root ? static_cast<gid_t>(uid) : getegid();
  // Without root the ids are the process's own, so ownership stays as it was.
  if (chown(runtimeDir_.c_str(), uid, gid) != 0 || chown(config.c_str(), uid, gid) != 0 ||
      chmod(runtimeDir_.c_str(), 0700) != 0) {
    error_ = "the runtime folder cannot be given to sway's user";
    return;
  }
  // A session around the test must not leak in: sway would take its socket names as its own.
  std::vector<std::string> argv = {"env",      "-u", "WAYLAND_DISPLAY", "-u",
                                   "SWAYSOCK", "-u", "DISPLAY"};
  if (root) {
    argv.insert(argv.end(), {"setpriv", "--reuid", std::to_string(uid), "--regid",
                             std::to_string(gid), "--clear-groups"});
  }
  argv.insert(argv.end(), {"sway", "-c", config});
  // env and setpriv replace themselves with sway, so the process id is sway's.
  sway_ = StartProcess(
      argv, {"HOME=" + runtimeDir_, "XDG_RUNTIME_DIR=" + runtimeDir_, "WLR_BACKENDS=headless",
             "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1"});
  if (sway_ < 0) {
    error_ = "sway could not be started";
    return;
  }
  const bool ready = PollUntil([&] {
    // Both paths are looked up afresh on each try, since the sockets appear only some time after
    // the start. A socket alone is not enough: the first output must also report the configured
    // size, 1280 by 720 by default.
    waylandSocket_ = FindEntry(runtimeDir_, "wayland-", ".lock");
    swaySocket_ = FindEntry(runtimeDir_, "sway-ipc.", ".lock");
    if (waylandSocket_.empty() || swaySocket_.empty()) return false;
    auto outputs = wayland::SwayRequest(swaySocket_, wayland::SwayMessage::kGetOutputs);
    if (!outputs || !outputs->is_array() || outputs->empty()) return false;
    const auto& rect = (*outputs)[0]["rect"];
    return rect.value("width", 0) == options.width && rect.value("height", 0) == options.height;
  });
  if (!ready) error_ = "sway did not start with its output";
}

SwaySession::~SwaySession() {
  // sway has to end first, or it could still be using the folder while it is removed.
  StopProcess(sway_);
  if (!runtimeDir_.empty()) {
    std::error_code error;
    std::filesystem::remove_all(runtimeDir_, error);
  }
}

std::vector<std::string> SwaySession::environment() const {
  // FindEntry returns full paths, and libwayland accepts an absolute socket path in
  // WAYLAND_DISPLAY.
  return {"XDG_RUNTIME_DIR=" + runtimeDir_, "WAYLAND_DISPLAY=" + waylandSocket_,
          "SWAYSOCK=" + swaySocket_, "DISPLAY="};
}

void SwaySession::enter() const {
  // This changes the whole process and lasts beyond this object, so call it before connecting a
  // client and while no other thread reads the environment.
  setenv("XDG_RUNTIME_DIR", runtimeDir_.c_str(), 1);
  setenv("WAYLAND_DISPLAY", waylandSocket_.c_str(), 1);
  setenv("SWAYSOCK", swaySocket_.c_str(), 1);
  unsetenv("DISPLAY");
}

ProcessResult SwaySession::swaymsg(const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv = {"swaymsg", "-s", swaySocket_};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return RunProcess(argv, "", environment(), 10);
}

}  // namespace orvelle::testing
