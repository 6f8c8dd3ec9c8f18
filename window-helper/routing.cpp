/*
 * Answers one request line by parsing it and then trying a fixed table of steps until one gives a
 * reply. A step that passes may leave its findings in the request: the content step stores the
 * snapshot, the target step resolves the target from it, and the method step reads both without
 * checking them. The order of the table is therefore part of the logic. The steps that release a
 * drag stand before the permission and snapshot steps, so neither of those can keep a button held
 * down.
 */
#include "routing.h"

#include <array>

#include "capture.h"
#include "discovery.h"
#include "input.h"
#include "messages.h"
#include "params.h"
#include "pointer.h"
#include "utf8.h"

namespace orvelle::window_helper {
namespace {

bool IsInputAction(const Request& request, std::string_view action) {
  return request.method == "input" && StringEquals(request.params, "action", action);
}

std::optional<Reply> ReleasePointerStep(Helper& helper, Request& request) {
  if (request.method != "releasePointer") return std::nullopt;
  ReleasePointer(helper, FindMember(request.params, "owner"));
  return ResultReply();
}

std::optional<Reply> PointerUpStep(Helper& helper, Request& request) {
  if (!IsInputAction(request, "pointerUp")) return std::nullopt;
  ReleasePointer(helper, FindMember(request.params, "_pointerOwner"));
  return ResultReply();
}

std::optional<Reply> PointerMoveStep(Helper& helper, Request& request) {
  if (!IsInputAction(request, "pointerMove")) return std::nullopt;
  return StatusReply(ContinuePointer(helper, request.params));
}

// Pointer moves and releases never get this far, since earlier steps answer them. The input that
// is left, such as a new press, is refused while someone else's drag is held.
std::optional<Reply> DragGuardStep(Helper& helper, Request& request) {
  if (request.method != "input" || !DragHeldByAnother(helper, request.params)) return std::nullopt;
  return ErrorReply(Error(messages::kAnotherViewerDragging));
}

// Without the permission a windows request still gets a result, the permission report, while other
// requests end here before a snapshot is taken.
std::optional<Reply> ScreenRecordingGate(Helper& helper, Request& request) {
  if (helper.desktop.screenRecordingAllowed()) return std::nullopt;
  if (request.method == "windows") return ResultReply(PermissionReport(helper.desktop));
  return ErrorReply(Error(messages::kScreenRecordingRequired));
}

std::optional<Reply> ContentStep(Helper& helper, Request& request) {
  // The look at the last captured source is taken along with the snapshot, before this request's
  // target is known, and is handed to CaptureTarget later.
  if (request.method == "capture") request.earlyLook = EarlyLookFor(helper.lastCapture);
  ContentOutcome outcome = TakeContent(helper, request.earlyLook);
  if (outcome.failure) return ErrorReply(std::move(*outcome.failure));
  request.content = std::move(outcome.content);
  // Runs after each successful snapshot, whatever the method, so a window that is gone for a while
  // ends the reuse of its picture even if it comes back unchanged.
  ForgetVanished(helper.lastCapture, *request.content);
  return std::nullopt;
}

std::optional<Reply> WindowsStep(Helper& helper, Request& request) {
  if (request.method != "windows") return std::nullopt;
  return ResultReply(Listing(helper.desktop, *request.content));
}

std::optional<Reply> TargetStep(Helper&, Request& request) {
  request.target = ResolveTarget(*request.content, request.params);
  if (request.target) return std::nullopt;
  return ErrorReply(Error(messages::kTargetUnavailable));
}

std::optional<Reply> MethodStep(Helper& helper, Request& request) {
  if (request.method == "input") {
    return StatusReply(Input(helper, *request.content, *request.target, request.params));
  }
  if (request.method == "capture")
    return CaptureTarget(helper, *request.target, request.params, request.earlyLook);
  // An unknown or empty method gets here only once the gate, snapshot and target steps have passed
  // it; with an unusable target the reply is about the target instead.
  return ErrorReply(Error(messages::kUnsupportedOperation));
}

constexpr std::array<RouteStep, 9> kSteps = {{
    {"releasePointer", ReleasePointerStep},
    {"pointerUp", PointerUpStep},
    {"pointerMove", PointerMoveStep},
    {"drag guard", DragGuardStep},
    {"Screen Recording gate", ScreenRecordingGate},
    {"content snapshot", ContentStep},
    {"windows", WindowsStep},
    {"target", TargetStep},
    {"method", MethodStep},
}};

// Requests nest three levels deep; a line of nested arrays built a tree of gigabytes.
constexpr int kMaxNesting = 32;

// Whether no array or object in the text lies deeper than kMaxNesting, brackets inside strings
// aside. Malformed text may pass; the parser refuses it.
bool NestingWithinLimit(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      // Skips the escaped character, so that \" does not end the string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // The 32nd open bracket still passes, the 33rd refuses the line.
      if (++depth > kMaxNesting) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace

std::span<const RouteStep> RouteSteps() { return kSteps; }

std::optional<Reply> ParseRequest(std::string_view line, Request& request) {
  // The parser takes a NUL byte for the end of the line and would accept whatever follows it.
  if (!IsValidUtf8(line) || !NestingWithinLimit(line) || line.find('\0') != std::string_view::npos)
    return ErrorReply(Error(messages::kInvalidRequest));
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(line);
  } catch (const nlohmann::json::exception& fault) {  // syntax errors and number overflows
    return ErrorReply(Failure{fault.what()});
  }
  if (!value.is_object()) return ErrorReply(Error(messages::kInvalidRequest));
  auto params = value.find("params");
  // Missing or null params leave the empty object in place, so the steps can look up members
  // without testing its type.
  if (params != value.end() && !params->is_null()) {
    if (!params->is_object()) return ErrorReply(Error(messages::kInvalidRequest));
    request.params = std::move(*params);
  }
  auto method = value.find("method");
  if (method != value.end() && method->is_string()) request.method = method->get<std::string>();
  return std::nullopt;
}

Routed RouteLine(Helper& helper, std::string_view line) {
  Request request;
  if (std::optional<Reply> refused = ParseRequest(line, request))
    return {std::move(*refused), "parse"};
  for (const RouteStep& step : kSteps)
    if (std::optional<Reply> reply = step.run(helper, request))
      return {std::move(*reply), step.name};
  // The last step always answers.
  return {ErrorReply(Error(messages::kUnsupportedOperation)), kSteps.back().name};
}

}  // namespace orvelle::window_helper
