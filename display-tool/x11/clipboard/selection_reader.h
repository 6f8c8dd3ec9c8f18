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

// How long an owner may take: timeout for its answer and for each INCR chunk, and all of it
// before end, however it paces its chunks.
struct ReadTimes {
  std::chrono::milliseconds timeout;
  Clock::time_point end;
};

// Asks the selection's owner for target and collects the answer. Stops collecting as soon as the
// data is known to exceed maxBytes, or when times.end passes, but still takes an INCR transfer to
// its end (unread) within a second more, so that the owner is free for its next reader. Nothing,
// without asking, once times.end has passed.
SelectionRead ReadSelection(XSession& session, xcb_atom_t selection, xcb_atom_t target,
                            std::size_t maxBytes, const ReadTimes& times);

// The atoms of a format-32 answer, such as TARGETS.
std::vector<xcb_atom_t> AtomsOf(const SelectionData& data);

}  // namespace orvelle::display_tool::x11
