#pragma once
// What a compositor's output manager tells of its outputs ("heads"), as plain data, and the
// choice of the mode that a switch to a size uses.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace orvelle::display_tool {

struct HeadMode {
  int width = 0;
  int height = 0;
  int refreshMilliHertz = 0;
  bool preferred = false;
};

struct Head {
  std::string name;
  bool enabled = false;
  std::vector<HeadMode> modes;
  std::optional<std::size_t> currentMode;  // index into modes
};

// The head's mode of this size that a switch sets: the current one when it has the size, else
// the preferred one, else the fastest; none when the head lists no mode of the size (the switch
// then asks for a custom mode).
std::optional<std::size_t> ModeForSize(const Head& head, int width, int height);

}  // namespace orvelle::display_tool
