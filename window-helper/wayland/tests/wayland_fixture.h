#pragma once
// What the Wayland tests stand on: a private headless sway, witness windows
// (tests/support/wayland/wayland_witness.cpp) that draw a colour and record the input they
// receive, and the real window helper program driven through its standard streams.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json_lines_process.h"
#include "sway_session.h"

namespace orvelle::window_helper::wayland::testing {

// One line of a witness' record: its kind ("key", "button", ...) and its name=value fields.
struct WitnessEvent {
  std::string kind;
  std::map<std::string, std::string> fields;
  int number(const std::string& name) const;
};

class Witness {
 public:
  Witness(const orvelle::testing::SwaySession& session, const std::string& folder,
          const std::string& appId, const std::string& title, std::uint32_t colour);
  ~Witness();
  Witness(const Witness&) = delete;
  Witness& operator=(const Witness&) = delete;

  pid_t pid() const { return pid_; }
  std::vector<WitnessEvent> events() const;
  // Polls the record until `done` holds for it; false after the deadline.
  bool waitFor(const std::function<bool(const std::vector<WitnessEvent>&)>& done,
               double seconds = 10) const;
  // Waits for the witness' first frame in its current size.
  bool waitReady() const;

 private:
  std::string path_;
  pid_t pid_ = -1;
};

// The window helper program on pipes, with the session's environment.
class HelperProcess : public orvelle::testing::JsonLinesProcess {
 public:
  explicit HelperProcess(const std::vector<std::string>& environment);
};

// A decoded capture, RGB.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  std::uint32_t at(int x, int y) const;
};
Picture DecodeCapture(const nlohmann::json& result);
// Whether two colours differ by at most `tolerance` in each channel (JPEG moves them a little).
bool Near(std::uint32_t colour, std::uint32_t expected, int tolerance = 24);

class WaylandHelperTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  Witness& openWitness(const std::string& appId, const std::string& title, std::uint32_t colour);
  // The "windows" reply's entries.
  nlohmann::json listing();
  // The listed target identifier of the window with this title, empty when not listed.
  std::string targetTitled(const std::string& title);
  // The sway tree's rectangle of the window with this app id (and process, when given): the
  // client's own area.
  std::optional<std::array<int, 4>> swayRect(const std::string& appId, pid_t pid = 0);

  std::unique_ptr<orvelle::testing::SwaySession> session;
  std::unique_ptr<HelperProcess> helper;
  std::string folder;
  std::vector<std::unique_ptr<Witness>> witnesses;
};

}  // namespace orvelle::window_helper::wayland::testing
