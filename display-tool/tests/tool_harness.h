#pragma once
// Runs requests through the tool's logic with fake platforms and a sleep that only records.

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_clipboard.h"
#include "fake_displays.h"
#include "tool.h"

namespace orvelle::display_tool::testing {

struct ToolHarness {
  FakeClipboard clipboard;
  FakeDisplays displays;
  std::vector<std::chrono::milliseconds> pauses;
  // Called after each recorded pause with the number of pauses so far: lets a test copy
  // something "during" the wait.
  std::function<void(std::size_t)> afterPause;

  std::string runText(std::string_view input) {
    Sleep sleep = [this](std::chrono::milliseconds pause) {
      pauses.push_back(pause);
      if (afterPause) afterPause(pauses.size());
    };
    return RunRequest(std::string(input), clipboard, displays, sleep);
  }

  nlohmann::json run(const nlohmann::json& request) {
    return nlohmann::json::parse(runText(request.dump()));
  }
};

inline nlohmann::json Error(std::string_view message) { return {{"error", message}}; }

}  // namespace orvelle::display_tool::testing
