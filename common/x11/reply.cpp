/*
 * Turns a failed X request into a sentence for the user, with the error's name in brackets when
 * there is one.
 */
#include "x11/reply.h"

#include <cstdint>
#include <iterator>

namespace orvelle::x11 {
namespace {

// "BadWindow", "BadMatch", ... or "X error N" for codes without a core name.
std::string XErrorName(std::uint8_t code) {
  // Indexed by error code, so the order matters: 3 is "BadWindow", 17 the last name, and 18
  // becomes "X error 18". Code 0 is no error and has no name.
  static const char* const kCoreNames[] = {
      nullptr,     "BadRequest", "BadValue",    "BadWindow",   "BadPixmap", "BadAtom",
      "BadCursor", "BadFont",    "BadMatch",    "BadDrawable", "BadAccess", "BadAlloc",
      "BadColor",  "BadGC",      "BadIDChoice", "BadName",     "BadLength", "BadImplementation",
  };
  if (code < std::size(kCoreNames) && kCoreNames[code] != nullptr) return kCoreNames[code];
  return "X error " + std::to_string(code);
}

}  // namespace

std::string DescribeXError(const std::string& what, const xcb_generic_error_t* error) {
  if (error == nullptr) return "The X server could not " + what + ".";
  return "The X server could not " + what + " (" + XErrorName(error->error_code) + ").";
}

}  // namespace orvelle::x11
