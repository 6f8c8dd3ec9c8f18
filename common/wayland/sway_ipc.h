#pragma once
// sway's IPC socket: what the Wayland protocols do not tell (window rectangles, process ids) or
// do not do on sway (an output's mode that its output manager refuses).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvelle::wayland {

enum class SwayMessage : std::uint32_t {
  kRunCommand = 0,
  kGetOutputs = 3,
  kGetTree = 4,
};

// The socket sway announces in $SWAYSOCK, else the one in $XDG_RUNTIME_DIR; none when the
// compositor is not sway.
std::optional<std::string> SwaySocket();

// Sends one message and reads its answer (at most 2 s); none when sway cannot be reached or the
// answer is not JSON.
std::optional<nlohmann::json> SwayRequest(const std::string& socket, SwayMessage type,
                                          std::string_view payload = {});

}  // namespace orvelle::wayland
