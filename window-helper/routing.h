#pragma once
// One request line in, one reply out: parsing, then the routing steps in their fixed order.

#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "content.h"
#include "helper.h"
#include "reply.h"

namespace orvelle::window_helper {

// A parsed request and what the steps so far have found out about it.
struct Request {
  std::string method;  // empty when absent or not a string: equals no method name
  nlohmann::json params = nlohmann::json::object();
  std::optional<Content> content;
  std::optional<Target> target;
  std::optional<EarlyLook> earlyLook;  // a capture's, taken with the snapshot
};

// A routing step: answers the request, or passes it on (nothing).
struct RouteStep {
  std::string_view name;
  std::optional<Reply> (*run)(Helper& helper, Request& request);
};

// The steps after parsing, in the order they are tried.
std::span<const RouteStep> RouteSteps();

// Parses the line (its trailing newline is white space to the parser) into a request, or answers
// it at once when it is not a request.
std::optional<Reply> ParseRequest(std::string_view line, Request& request);

// The reply to one line, and the name of the step that gave it ("parse" for the parser).
struct Routed {
  Reply reply;
  std::string_view step;
};
Routed RouteLine(Helper& helper, std::string_view line);

}  // namespace orvelle::window_helper
