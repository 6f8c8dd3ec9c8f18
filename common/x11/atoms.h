#pragma once
// Atom interning. X11 headers: include only from the programs' x11/ folders.

#include <xcb/xcb.h>

#include <span>
#include <utility>

namespace orvelle::x11 {

// Where an atom goes, and its name.
using AtomName = std::pair<xcb_atom_t*, const char*>;

// Interns every name in one round trip and stores each atom where its pair says. False when any
// of them failed (its atom is left as it was).
bool InternAtoms(xcb_connection_t* connection, std::span<const AtomName> names);

}  // namespace orvelle::x11
