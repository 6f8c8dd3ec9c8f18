/*
 * Turns one request text into one reply text. RunRequest parses the input, Dispatch picks the row
 * of kMethods whose name matches or falls back to listing the displays, and ReplyText turns the
 * resulting JSON into text. Binary content under "data" stays raw until ReplyText, which encodes
 * it straight into the final string.
 */
#include "tool.h"

#include <algorithm>
#include <array>
#include <thread>

#include "base64.h"
#include "json_io.h"
#include "methods.h"

namespace orvelle::display_tool {

namespace {

// Holds references only, so it must not outlive the arguments of RunRequest.
struct Platforms {
  ClipboardPlatform& clipboard;
  DisplayPlatform& displays;
  const Sleep& sleep;
};

struct Method {
  std::string_view name;
  // params may be taken apart: a method can release what it no longer needs.
  nlohmann::json (*run)(nlohmann::json& params, const Platforms& platforms);
};

// Names are compared exactly and in this order; every other name, or none, lists the displays.
constexpr std::array kMethods = {
    Method{"clipboardSequence",
           [](nlohmann::json&, const Platforms& p) { return ClipboardSequence(p.clipboard); }},
    Method{"clipboardRead",
           [](nlohmann::json& params, const Platforms& p) {
             return ClipboardRead(params, p.clipboard, p.sleep);
           }},
    Method{"clipboard", [](nlohmann::json& params,
                           const Platforms& p) { return ClipboardWrite(params, p.clipboard); }},
    Method{"geometry",
           [](nlohmann::json& params, const Platforms& p) { return Geometry(params, p.displays); }},
    Method{"resolution", [](nlohmann::json& params,
                            const Platforms& p) { return DisplayWalk(&params, p.displays); }},
};

// A missing or non-object "params" is replaced by an empty object, so a method can look up members
// without checking the type first.
nlohmann::json Dispatch(nlohmann::json& request, const Platforms& platforms) {
  nlohmann::json noParams = nlohmann::json::object();
  auto params = request.find("params");
  nlohmann::json& p = params != request.end() && params->is_object() ? *params : noParams;
  auto method = request.find("method");
  if (method != request.end() && method->is_string()) {
    const auto& name = method->get_ref<const std::string&>();
    for (const auto& m : kMethods) {
      if (m.name == name) return m.run(p, platforms);
    }
  }
  return DisplayWalk(nullptr, platforms.displays);
}

}  // namespace

nlohmann::json ErrorReply(std::string_view message) { return {{"error", message}}; }

// The result points into params: it holds only until that member is changed or removed. A missing
// key and a value of another type both give null.
const std::string* StringParam(const nlohmann::json& params, const char* key) {
  auto it = params.find(key);
  return it != params.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

void SleepFor(std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }

std::string RunRequest(std::string input, ClipboardPlatform& clipboard, DisplayPlatform& displays,
                       const Sleep& sleep) {
  auto request = ParseJsonObject(input);
  // An image to write arrives as megabytes of Base64; none of it stays for the rest of the run.
  std::string().swap(input);
  if (!request) return CompactJson(ErrorReply("Invalid display request."));
  return ReplyText(Dispatch(*request, {clipboard, displays, sleep}));
}

std::string ReplyText(nlohmann::json reply) {
  auto data = reply.find("data");
  if (data == reply.end() || !data->is_binary()) return CompactJson(reply);
  // Taken out before the member is erased, so that the bytes outlive it and CompactJson never
  // meets binary data.
  const std::vector<std::uint8_t> bytes = std::move(data->get_binary());
  reply.erase(data);
  const Base64Member split = SplitAroundBase64(reply, "data");
  std::string text;
  // Sized once for all three parts: a head of 9 characters, 8 encoded ones and a tail of 2 give
  // 19, with the tail starting at offset 17.
  text.resize(split.head.size() + Base64EncodedLength(bytes.size()) + split.tail.size());
  char* at = std::copy(split.head.begin(), split.head.end(), text.data());
  Base64EncodeInto(bytes, at);
  at += Base64EncodedLength(bytes.size());
  std::copy(split.tail.begin(), split.tail.end(), at);
  return text;
}

}  // namespace orvelle::display_tool
