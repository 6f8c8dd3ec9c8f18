#pragma once
// The display tool's whole job: one request in, one reply out. main() only reads standard input,
// calls RunRequest and writes its result; the tests call it with fake platforms.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "clipboard_platform.h"
#include "display_platform.h"

namespace orvelle::display_tool {

// Pauses the tool's only thread; the clipboard wait calls it between its checks. Tests pass one
// that advances a fake clock instead of sleeping.
using Sleep = std::function<void(std::chrono::milliseconds)>;

// The real pause, for the program.
void SleepFor(std::chrono::milliseconds pause);

// Answers one request (the whole of standard input) with the compact JSON reply text, without a
// line break. Never fails: every problem is an error reply.
std::string RunRequest(std::string input, ClipboardPlatform& clipboard, DisplayPlatform& displays,
                       const Sleep& sleep);

}  // namespace orvelle::display_tool
