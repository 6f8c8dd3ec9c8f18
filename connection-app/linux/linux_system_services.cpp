// The Linux services: libcanberra for the event sound, the desktop's settings program, the XDG
// autostart folder, a plain TCP connect and child programs.

#include <canberra.h>
#include <cstdlib>

#include "linux/autostart_folder.h"
#include "linux/detached_program.h"
#include "linux/program_output.h"
#include "linux/sharing_settings.h"
#include "linux/tcp_probe.h"
#include "system_services.h"

namespace orvelle::connection_app {
namespace {

// Turns the null pointer that getenv returns for an unset variable into a real C string, because
// the callers pass the result on as a std::string, which must not be built from null.
const char* Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

class LinuxSystemServices : public SystemServices {
 public:
  ~LinuxSystemServices() override {
    // The context exists only once a sound has been asked for, so there may be nothing to destroy.
    if (sound_) ca_context_destroy(sound_);
  }

  bool playMessageSound() override {
    // The context connects to the sound server on first use, not at start-up.
    if (!sound_ && ca_context_create(&sound_) != CA_SUCCESS) {
      // Back to null, so that the next message tries to create the context again and the
      // destructor has nothing to release.
      sound_ = nullptr;
      return false;
    }
    // Playing is asynchronous: success means that the request was accepted, not that the sound has
    // been heard. The property list is variadic and ends at the null pointer.
    return ca_context_play(sound_, 0, CA_PROP_EVENT_ID, "message-new-instant",
                           CA_PROP_EVENT_DESCRIPTION, "New message", nullptr) == CA_SUCCESS;
  }

  bool openSharingSettings() override {
    return OpenSharingSettings(Environment("XDG_CURRENT_DESKTOP"), Environment("PATH"));
  }

  std::optional<std::filesystem::path> autostartFolder() const override {
    return AutostartFolder();
  }

  TcpProbeResult probeTcp(const std::string& host, std::uint16_t port,
                          std::chrono::milliseconds timeout) override {
    return ProbeTcp(host, port, timeout);
  }

  // Blocks the caller until the program has closed its output and exited; there is no time limit.
  std::optional<std::string> runProgram(const std::string& program,
                                        const std::vector<std::string>& arguments,
                                        const std::vector<std::string>& unset) override {
    return RunForOutput(program, arguments, unset);
  }

  bool startProgram(const std::string& program,
                    const std::vector<std::string>& arguments) override {
    // The program goes first and its arguments follow in order: "a" with {"b", "c"} becomes {"a",
    // "b", "c"}.
    std::vector<std::string> command = {program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return StartDetached(command, DetachedOutput::kNullDevice);
  }

 private:
  ca_context* sound_ = nullptr;  // main thread only
};

}  // namespace

std::unique_ptr<SystemServices> MakeSystemServices() {
  return std::make_unique<LinuxSystemServices>();
}

}  // namespace orvelle::connection_app
