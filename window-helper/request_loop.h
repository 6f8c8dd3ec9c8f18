#pragma once
// The reader: one request at a time, one reply line each, in order.

#include <cstdio>

#include "helper.h"

namespace orvelle::window_helper {

// Reads request lines until the input ends or fails, writing and flushing each reply before the
// next line is read; then releases any held button. Bad input never stops it.
void ServeRequests(Helper& helper, std::FILE* in, std::FILE* out);

}  // namespace orvelle::window_helper
