#pragma once
// The identifier of an output. Wayland gives outputs names but no numbers, and the window helper
// and the display tool must name the same output by the same number: both derive it from the
// name, so it is stable for as long as the output keeps its name.

#include <cstdint>
#include <string_view>

namespace orvelle::wayland {

// FNV-1a of the name; never 0, which the programs' identifiers keep for "none".
std::uint32_t OutputId(std::string_view name);

}  // namespace orvelle::wayland
