#pragma once
// The operating-system services the tray app's subsystems need, in the app's own terms. The
// program gets the Linux implementation (linux/); tests give the controller a fake. New services
// are added here, each with what its outcomes mean, and implemented in linux/.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvelle::connection_app {

enum class TcpProbeResult {
  kAnswering,  // a listener accepted the connection
  kRefused,    // refused, unreachable or not resolvable: nothing answers there now
  kTimeout,    // no answer within the time allowed
};

// Call on the main thread, except where a service says otherwise.
class SystemServices {
 public:
  virtual ~SystemServices() = default;

  // Plays the desktop's sound for a new message and returns at once. False when nothing can play
  // it (no sound server, no sound theme).
  virtual bool playMessageSound() = 0;

  // Opens the desktop's own screen-sharing (remote desktop) settings where the desktop is known to
  // have them. False when nothing was opened.
  virtual bool openSharingSettings() = 0;

  // The folder of per-user autostart entries; nullopt when no home folder is known.
  virtual std::optional<std::filesystem::path> autostartFolder() const = 0;

  // Connects to host:port and closes the connection at once. Blocks for up to timeout; safe to call
  // from any thread, so it is meant to run as a background job.
  virtual TcpProbeResult probeTcp(const std::string& host, std::uint16_t port,
                                  std::chrono::milliseconds timeout) = 0;

  // Runs program (a path) with exactly these arguments and waits for it: in a session of its own
  // (so it has no terminal to ask on), with the app's standard input and working folder, the app's
  // environment less the variables named in unset, and standard error on the null device. Its
  // whole standard output once it exited with status 0; nothing when it could not start, was
  // killed or exited with another status. Safe from any thread; meant for background jobs.
  virtual std::optional<std::string> runProgram(const std::string& program,
                                                const std::vector<std::string>& arguments,
                                                const std::vector<std::string>& unset) = 0;

  // Starts program (a path) with these arguments and does not wait for it: in a session of its
  // own, with standard input, output and error on the null device, the app's environment and
  // working folder; it outlives the app. True once it has started.
  virtual bool startProgram(const std::string& program,
                            const std::vector<std::string>& arguments) = 0;
};

// The implementation for the platform the app was built for.
std::unique_ptr<SystemServices> MakeSystemServices();

}  // namespace orvelle::connection_app
