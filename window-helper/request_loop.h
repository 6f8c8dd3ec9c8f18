#pragma once
// The reader: one request at a time, one reply line each, in order.

#include <cstddef>
#include <cstdio>

#include "helper.h"

namespace orvelle::window_helper {

// Far above any real request (a capture request is a few hundred bytes, typed text a few
// kilobytes): a longer line is answered "Invalid request." without being kept.
inline constexpr std::size_t kMaxRequestLineBytes = 16 << 20;
inline constexpr std::size_t kKeptLineCapacity = 1 << 20;

// Reads request lines until the input ends or fails, writing and flushing each reply before the
// next line is read; then releases any held button. Bad input never stops it.
void ServeRequests(Helper& helper, std::FILE* in, std::FILE* out);

}  // namespace orvelle::window_helper
