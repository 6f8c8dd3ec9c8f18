#pragma once
// A client connection to the Wayland compositor named by $WAYLAND_DISPLAY, with the globals it
// announces, its outputs and their layout. Not thread-safe: its owner serialises every use.
// Wayland headers: include only in the programs' wayland/ folders.

#include <wayland-client.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct zxdg_output_manager_v1;
struct zxdg_output_v1;

namespace orvelle::wayland {

// An output as the compositor describes it. Positions and sizes are in the layout's logical
// coordinates (xdg-output), the pixel size is the current mode's.
struct Output {
  wl_output* output = nullptr;
  zxdg_output_v1* xdgOutput = nullptr;
  std::uint32_t global = 0;
  std::string name;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int pixelWidth = 0;
  int pixelHeight = 0;
  int scale = 1;
};

struct Global {
  std::uint32_t name = 0;
  std::string interface;
  std::uint32_t version = 0;
};

class Connection {
 public:
  // What a connection reads at its start besides the globals.
  enum class Outputs { kDescribed, kLeftOut };

  // Connects and reads the globals and (unless left out, which saves a round trip for a client
  // that never needs them) the outputs. None when $WAYLAND_DISPLAY is unset or empty or no
  // compositor answers there.
  static std::unique_ptr<Connection> open(Outputs outputs = Outputs::kDescribed);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  wl_display* display() const { return display_; }
  wl_shm* shm() const { return shm_; }
  wl_seat* seat() const { return seat_; }
  const std::vector<std::unique_ptr<Output>>& outputs() const { return outputs_; }
  const Output* outputFor(const wl_output* output) const;

  // Binds the announced global with this interface at the lower of its version and
  // `maxVersion`; null when the compositor has none.
  void* bind(const wl_interface& interface, std::uint32_t maxVersion);
  bool has(const char* interface) const;

  // Sends what is queued and handles every event up to the compositor's answer. False when the
  // connection is broken (the compositor went away).
  bool roundtrip();
  // Handles events until `done` holds, at most `seconds`; whether it held.
  bool dispatchUntil(const std::function<bool()>& done, double seconds);
  bool connected() const;

  // Called by the listeners.
  void addGlobal(std::uint32_t name, const char* interface, std::uint32_t version);
  void removeGlobal(std::uint32_t name);

 private:
  Connection() = default;
  void describeOutput(Output& output);

  bool withOutputs_ = true;
  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_shm* shm_ = nullptr;
  wl_seat* seat_ = nullptr;
  zxdg_output_manager_v1* xdgOutputManager_ = nullptr;
  std::vector<Global> globals_;
  std::vector<std::unique_ptr<Output>> outputs_;
};

}  // namespace orvelle::wayland
