/*
 * Hashes an output's name byte by byte into a nonzero 32-bit number.
 */
#include "wayland/output_id.h"

namespace orvelle::wayland {

std::uint32_t OutputId(std::string_view name) {
  std::uint32_t hash = 2166136261u;
  for (const char c : name) {
    // Without the cast, a byte from 0x80 up could sign-extend and change the upper bits too.
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash == 0 ? 1 : hash;
}

}  // namespace orvelle::wayland
