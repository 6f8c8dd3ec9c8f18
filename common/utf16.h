#pragma once

#include <cstddef>
#include <string_view>

namespace orvelle {

// The number of UTF-16 code units that UTF-8 text takes: 2 for a character outside the Basic
// Multilingual Plane, 1 otherwise. A byte that starts no valid sequence counts as one unit, as the
// replacement character it would decode to.
std::size_t Utf16Length(std::string_view utf8);

}  // namespace orvelle
