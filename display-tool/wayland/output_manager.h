#pragma once
// The compositor's outputs through the wlr output manager: their heads with modes, and a mode
// switch applied as a whole configuration. Wayland headers: include only in wayland/.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "output_heads.h"
#include "wayland/wayland_connection.h"

struct zwlr_output_manager_v1;
struct zwlr_output_head_v1;
struct zwlr_output_mode_v1;

namespace orvelle::display_tool::wayland {

class OutputManager {
 public:
  // Binds the manager and reads its heads; none when the compositor has no output manager or
  // does not describe its heads in time.
  static std::unique_ptr<OutputManager> open(orvelle::wayland::Connection& connection);
  ~OutputManager();
  OutputManager(const OutputManager&) = delete;
  OutputManager& operator=(const OutputManager&) = delete;

  const Head* head(const std::string& name) const;

  // Sets the head to a mode of this size (one of its own, else a custom one), every other head
  // kept as it is; whether the compositor answered that the configuration applied.
  bool switchMode(const std::string& name, int width, int height);

  // Called by the listeners.
  struct HeadProxy;
  struct ModeProxy;
  void addHead(zwlr_output_head_v1* head);
  void addMode(HeadProxy& head, zwlr_output_mode_v1* mode);
  void describeDone(std::uint32_t serial);

 private:
  explicit OutputManager(orvelle::wayland::Connection& connection);
  void releaseAll();

  orvelle::wayland::Connection& connection_;
  zwlr_output_manager_v1* manager_ = nullptr;
  std::vector<std::unique_ptr<HeadProxy>> heads_;
  std::optional<std::uint32_t> serial_;
};

}  // namespace orvelle::display_tool::wayland
