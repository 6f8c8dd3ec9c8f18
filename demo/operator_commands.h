#pragma once
// The stand-in's command-line stand-ins for a gateway operator: a chat message and a browse or
// transfer request, turned into the requests that the running worker takes in.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvelle::demo {

// "--operator-message TEXT": one argument, the message.
std::optional<nlohmann::json> ParseOperatorMessage(const std::vector<std::string>& arguments,
                                                   std::string& error);

// "--operator-request direction=browse|upload|download path=PATH [size=N]".
std::optional<nlohmann::json> ParseOperatorRequest(const std::vector<std::string>& arguments,
                                                   std::string& error);

}  // namespace orvelle::demo
