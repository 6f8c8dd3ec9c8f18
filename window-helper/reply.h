#pragma once
// One reply line: {"result":{...}} or {"error":"..."}, then a newline.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "failure.h"
#include "messages.h"

namespace orvelle::window_helper {

// A formatted line in a buffer of exactly its size (left uninitialised until written, so that a
// multi-megabyte line costs no extra pass). Copies share the buffer.
class ReplyLine {
 public:
  explicit ReplyLine(std::size_t size);
  char* data() { return data_.get(); }
  std::string_view text() const { return {data_.get(), size_}; }

 private:
  std::shared_ptr<char[]> data_;
  std::size_t size_;
};

struct Reply {
  std::optional<std::string> error;  // set: the reply is this error, nothing else counts
  nlohmann::json result = nlohmann::json::object();
  // Encoded image bytes that join `result` as its Base64 member "image". Kept apart so that the
  // Base64 text is written straight into the line, never escaped or copied as a JSON string.
  std::optional<std::vector<std::uint8_t>> image;
  // Set: the whole reply, formatted already (a capture kept for reuse); nothing else counts.
  std::optional<ReplyLine> line;
};

// A failure without a message (a platform error that gave no description) still says something.
inline Reply ErrorReply(Failure failure) {
  if (failure.message.empty()) return Reply{std::string(messages::kInvalidRequest), {}, {}, {}};
  return Reply{std::move(failure.message), {}, {}, {}};
}
inline Reply ResultReply(nlohmann::json result = nlohmann::json::object()) {
  return Reply{std::nullopt, std::move(result), std::nullopt, std::nullopt};
}
// The empty result on success, else the failure.
inline Reply StatusReply(Status status) {
  return status ? ErrorReply(std::move(*status)) : ResultReply();
}

// The whole line, newline included: compact UTF-8 JSON with exactly one member.
ReplyLine FormatReply(const Reply& reply);

// The reply as its formatted line alone: copies of it share the line.
Reply FormattedReply(const Reply& reply);

}  // namespace orvelle::window_helper
