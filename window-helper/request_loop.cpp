#include "request_loop.h"

#include <string>
#include <string_view>

#include "messages.h"
#include "pointer.h"
#include "reply.h"
#include "routing.h"

namespace orvelle::window_helper {

namespace {

enum class LineRead { kLine, kTooLong, kEnd };

// The next line (its newline kept, as the parser ignores it) of at most kMaxRequestLineBytes. A
// longer line is read on to its end and dropped, so that its memory is not kept.
LineRead ReadLine(std::FILE* in, std::string& line) {
  line.clear();
  bool tooLong = false;
  int c;
  while ((c = getc_unlocked(in)) != EOF) {
    if (!tooLong) {
      if (line.size() == kMaxRequestLineBytes) {
        tooLong = true;
        std::string().swap(line);
      } else {
        line.push_back(static_cast<char>(c));
      }
    }
    if (c == '\n') break;
  }
  if (tooLong) return LineRead::kTooLong;
  return line.empty() ? LineRead::kEnd : LineRead::kLine;
}

}  // namespace

void ServeRequests(Helper& helper, std::FILE* in, std::FILE* out) {
  std::string request;
  for (LineRead read; (read = ReadLine(in, request)) != LineRead::kEnd;) {
    const ReplyLine line =
        FormatReply(read == LineRead::kTooLong ? ErrorReply(Error(messages::kInvalidRequest))
                                               : RouteLine(helper, request).reply);
    const std::string_view text = line.text();
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
    // A long line's buffer is not kept for the requests after it.
    if (request.capacity() > kKeptLineCapacity) std::string().swap(request);
  }
  ReleasePointer(helper, nullptr);
}

}  // namespace orvelle::window_helper
