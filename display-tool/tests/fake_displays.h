/*
 * Answers the tool's display calls from plain fields that a test fills beforehand. Calls about a
 * single display look it up by id, and an unknown id gives an empty answer or a negative code.
 * Switch requests and mode list reads are recorded in call order, so a test can check afterwards
 * what the tool asked for.
 */
#pragma once
// Displays and windows in memory. Switching keeps state (the display's current mode follows) and
// refuses, like the system, a mode that the display does not have.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "display_platform.h"

namespace orvelle::display_tool::testing {

struct FakeDisplay {
  std::uint32_t id = 0;
  std::optional<DisplayModeSize> current;
  std::vector<DisplayMode> modes;
  Rect bounds;
};

class FakeDisplays : public DisplayPlatform {
 public:
  // Without a value the displays cannot be listed; an empty vector means that none is active. The
  // tool answers the two differently.
  std::optional<std::vector<FakeDisplay>> displays = std::vector<FakeDisplay>{};
  std::vector<OnScreenWindow> windows;
  int switchError = 0;  // what the next switch answers

  std::vector<std::pair<std::uint32_t, std::uint32_t>> switches;  // (display, mode) asked for
  std::vector<std::uint32_t> modeListsRead;

  std::optional<std::vector<std::uint32_t>> activeDisplays() override {
    if (!displays) return std::nullopt;
    std::vector<std::uint32_t> ids;
    for (const auto& d : *displays) ids.push_back(d.id);
    return ids;
  }

  std::optional<DisplayModeSize> currentMode(std::uint32_t display) override {
    const FakeDisplay* d = find(display);
    return d ? d->current : std::nullopt;
  }

  std::vector<DisplayMode> allModes(std::uint32_t display) override {
    modeListsRead.push_back(display);
    const FakeDisplay* d = find(display);
    return d ? d->modes : std::vector<DisplayMode>{};
  }

  int setMode(std::uint32_t display, std::uint32_t mode) override {
    // Recorded before any check, so refused requests count as well. An empty list proves that the
    // tool never asked.
    switches.emplace_back(display, mode);
    FakeDisplay* d = find(display);
    if (!d) return -1;
    auto m = std::find_if(d->modes.begin(), d->modes.end(),
                          [&](const DisplayMode& x) { return x.id == mode; });
    if (m == d->modes.end()) return -2;
    // Comes after both lookups, so an unknown display or mode still gives -1 or -2. The value is
    // not cleared and the current mode stays as it was.
    if (switchError != 0) return switchError;
    d->current = DisplayModeSize{m->width, m->height};
    return 0;
  }

  std::optional<Rect> displayBounds(std::uint32_t display) override {
    const FakeDisplay* d = find(display);
    return d ? std::optional(d->bounds) : std::nullopt;
  }

  std::vector<OnScreenWindow> onScreenWindows() override { return windows; }

 private:
  // The pointer leads into the vector itself, which lets setMode change the display in place. It
  // holds only until the vector is changed.
  FakeDisplay* find(std::uint32_t id) {
    if (!displays) return nullptr;
    for (auto& d : *displays) {
      if (d.id == id) return &d;
    }
    return nullptr;
  }
};

}  // namespace orvelle::display_tool::testing
