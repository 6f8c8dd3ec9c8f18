#pragma once
// The tool's methods. Each takes the request's params (always an object) and gives the whole reply
// object: the result, or {"error": message}.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "clipboard_platform.h"
#include "display_platform.h"
#include "tool.h"

namespace orvelle::display_tool {

nlohmann::json ErrorReply(std::string_view message);

// The reply object as text: compact JSON, with a binary `data` member (an image) written as
// Base64 straight into the text.
std::string ReplyText(nlohmann::json reply);

// params[key] when it is a string, else null.
const std::string* StringParam(const nlohmann::json& params, const char* key);

nlohmann::json ClipboardSequence(ClipboardPlatform& clipboard);
nlohmann::json ClipboardRead(const nlohmann::json& params, ClipboardPlatform& clipboard,
                             const Sleep& sleep);
// Takes the image's Base64 text out of params, so that it is released once decoded.
nlohmann::json ClipboardWrite(nlohmann::json& params, ClipboardPlatform& clipboard);

nlohmann::json Geometry(const nlohmann::json& params, DisplayPlatform& displays);
// "displays" when resolutionParams is null, else "resolution" with those params.
nlohmann::json DisplayWalk(const nlohmann::json* resolutionParams, DisplayPlatform& displays);

}  // namespace orvelle::display_tool
