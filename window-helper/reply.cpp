/*
 * Turns a reply into its finished output line. A line formatted earlier wins over everything, then
 * an error, then a result without an image; the last two are serialised whole. A result with an
 * image is put together by hand: the exact length is summed first, then the head, the Base64 text
 * and the tail are written one after another.
 */
#include "reply.h"

#include <algorithm>
#include <cstring>

#include "base64.h"
#include "json_io.h"

namespace orvelle::window_helper {
namespace {

ReplyLine LineOf(const std::string& json) {
  ReplyLine line(json.size() + 1);
  std::memcpy(line.data(), json.data(), json.size());
  line.data()[json.size()] = '\n';
  return line;
}

}  // namespace

ReplyLine::ReplyLine(std::size_t size)
    : data_(std::make_shared_for_overwrite<char[]>(size)), size_(size) {}

ReplyLine FormatReply(const Reply& reply) {
  if (reply.line) return *reply.line;
  if (reply.error) return LineOf(CompactJson({{"error", *reply.error}}));
  if (!reply.image) return LineOf(CompactJson({{"result", reply.result}}));

  // {"result":{<small members>,"image":"<Base64>"}}\n
  const Base64Member split = SplitAroundBase64(reply.result, "image");
  const std::string_view open = "{\"result\":";
  const std::string_view close = "}\n";
  const std::size_t encoded = Base64EncodedLength(reply.image->size());
  // Each part is counted because the buffer cannot grow. Image bytes 1, 2, 3 add 4 characters of
  // Base64, for instance.
  ReplyLine line(open.size() + split.head.size() + encoded + split.tail.size() + close.size());
  char* at = line.data();
  for (std::string_view part : {open, std::string_view(split.head)}) {
    at = std::copy(part.begin(), part.end(), at);
  }
  Base64EncodeInto(*reply.image, at);
  at += encoded;
  for (std::string_view part : {std::string_view(split.tail), close}) {
    at = std::copy(part.begin(), part.end(), at);
  }
  return line;
}

Reply FormattedReply(const Reply& reply) {
  Reply formatted;
  formatted.line = FormatReply(reply);
  return formatted;
}

}  // namespace orvelle::window_helper
