#pragma once
// Holders for XCB replies and events, and a text for X errors. X11 headers: include only from the
// programs' x11/ folders.

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>

namespace orvelle::x11 {

struct FreeWithFree {
  void operator()(void* memory) const { std::free(memory); }
};

// An XCB reply, error or event, which XCB allocates with malloc.
template <typename T>
using Reply = std::unique_ptr<T, FreeWithFree>;

// Waits for the reply to `cookie` with the given XCB reply function; on an X error the reply is
// empty and `error` (when given) receives the error.
template <typename ReplyFunction, typename Cookie>
auto Await(xcb_connection_t* connection, ReplyFunction function, Cookie cookie,
           Reply<xcb_generic_error_t>* error = nullptr) {
  xcb_generic_error_t* raw = nullptr;
  Reply<std::remove_pointer_t<decltype(function(connection, cookie, &raw))>> reply(
      function(connection, cookie, &raw));
  if (error != nullptr) {
    error->reset(raw);
  } else {
    std::free(raw);
  }
  return reply;
}

// A sentence for a failed request, e.g. "The X server could not find the window (BadWindow).".
std::string DescribeXError(const std::string& what, const xcb_generic_error_t* error);

}  // namespace orvelle::x11
