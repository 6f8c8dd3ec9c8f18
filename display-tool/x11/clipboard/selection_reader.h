#pragma once
// Reading a selection converted to one target, with the INCR protocol for large data.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "x_session.h"

namespace orvelle::display_tool::x11 {

struct SelectionData {
  xcb_atom_t type = XCB_ATOM_NONE;
  std::uint8_t format = 8;
  std::vector<std::uint8_t> bytes;
};

enum class ReadFailure { kRefused, kTooLarge };

struct SelectionRead {
  std::optional<SelectionData> data;
  ReadFailure failure = ReadFailure::kRefused;  // why data is missing
};

// Asks the selection's owner for target and collects the answer. Stops as soon as the data is
// known to exceed maxBytes. timeout bounds the wait for the answer and for each INCR chunk.
SelectionRead ReadSelection(XSession& session, xcb_atom_t selection, xcb_atom_t target,
                            std::size_t maxBytes, std::chrono::milliseconds timeout);

// The atoms of a format-32 answer, such as TARGETS.
std::vector<xcb_atom_t> AtomsOf(const SelectionData& data);

}  // namespace orvelle::display_tool::x11
