#include "request_loop.h"

#include <cstdlib>
#include <string_view>

#include "pointer.h"
#include "routing.h"

namespace orvelle::window_helper {

void ServeRequests(Helper& helper, std::FILE* in, std::FILE* out) {
  char* buffer = nullptr;  // grows with the longest line
  std::size_t capacity = 0;
  ssize_t length;
  while ((length = ::getline(&buffer, &capacity, in)) >= 0) {
    const ReplyLine line = FormatReply(
        RouteLine(helper, std::string_view(buffer, static_cast<std::size_t>(length))).reply);
    const std::string_view text = line.text();
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
  }
  std::free(buffer);
  ReleasePointer(helper, nullptr);
}

}  // namespace orvelle::window_helper
