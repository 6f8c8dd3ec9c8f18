#pragma once
// The seat's clipboard through wlr data control: read and written without a window or focus.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wayland/wayland_connection.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace orvelle::display_tool::wayland {

// An offer's types as its owner announced them.
struct Offer {
  zwlr_data_control_offer_v1* offer = nullptr;
  std::vector<std::string> types;
};

class DataControl {
 public:
  // None without a compositor, a seat or data control.
  static std::unique_ptr<DataControl> open();
  ~DataControl();
  DataControl(const DataControl&) = delete;
  DataControl& operator=(const DataControl&) = delete;

  orvelle::wayland::Connection& connection() { return *connection_; }

  // The clipboard's current offer, as of the last round trip: none when the clipboard is empty.
  const Offer* selection() const { return selection_; }
  // Brings the selection up to date (another client may have copied since the last look); false
  // when the compositor went away.
  bool refresh() { return connection_->roundtrip(); }
  // How many times the selection changed since the device was made (its first announcement not
  // counted).
  std::uint64_t changes() const { return changes_; }

  // The offer's data of this type, read until its owner closes it, at most maxBytes + 1 bytes (so
  // that a longer one shows) and at most a few seconds; none when it cannot be asked.
  std::optional<std::vector<std::uint8_t>> receive(const std::string& type, std::size_t maxBytes);

  // Makes this process the clipboard's owner, offering each type with its bytes, and serves them
  // until another client takes the clipboard or the compositor goes away; calls ready() once the
  // compositor has the new selection.
  void serve(const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& data,
             const std::function<void()>& ready);

  // Handles events until the compositor goes away, calling changed() after each change of the
  // selection.
  void watch(const std::function<void()>& changed);

  // Called by the listeners.
  void addOffer(zwlr_data_control_offer_v1* offer);
  void addType(zwlr_data_control_offer_v1* offer, const char* type);
  void select(zwlr_data_control_offer_v1* offer);

 private:
  DataControl() = default;

  std::unique_ptr<orvelle::wayland::Connection> connection_;
  zwlr_data_control_manager_v1* manager_ = nullptr;
  zwlr_data_control_device_v1* device_ = nullptr;
  std::vector<std::unique_ptr<Offer>> offers_;
  const Offer* selection_ = nullptr;
  bool announced_ = false;
  std::uint64_t changes_ = 0;
};

}  // namespace orvelle::display_tool::wayland
