#pragma once
// Owning the CLIPBOARD selection from a detached process that serves the written content until
// another client takes the selection or the X server goes away.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "x_session.h"

namespace orvelle::display_tool::x11 {

// One target the owner answers, with the property type and the bytes it answers with.
struct Offer {
  xcb_atom_t target;
  xcb_atom_t type;
  std::span<const std::uint8_t> bytes;
};

using OffersFor = std::function<std::vector<Offer>(const Atoms&)>;

// Starts the owner and returns once it holds the selection (true) or failed to take it (false),
// so that a reader right after sees the new content. The bytes the offers point at must stay
// valid until this returns; the owner keeps its own copy of this process's memory.
bool OwnClipboard(const OffersFor& offers);

}  // namespace orvelle::display_tool::x11
