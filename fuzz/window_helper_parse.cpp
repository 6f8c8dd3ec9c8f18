// One request line as the window helper parses it: UTF-8 check, nesting limit, JSON, params.

#include <cstdint>
#include <string_view>

#include "routing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvelle::window_helper::Request request;
  orvelle::window_helper::ParseRequest(std::string_view(reinterpret_cast<const char*>(data), size),
                                       request);
  return 0;
}
