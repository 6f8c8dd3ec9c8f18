#pragma once
// Background processes that outlive the tool: the clipboard owners and change observers of every
// backend.

#include <chrono>
#include <functional>

namespace orvelle::display_tool {

// Runs body in a grandchild of this process in its own session, with standard input, output and
// error on /dev/null, no other inherited descriptors and "/" as working folder, so that the tool
// can exit (and its caller see the end of its output) while the body lives on. The body calls
// ready() once it serves; StartDetached returns whether that happened within timeout. name is
// what process listings show for it.
bool StartDetached(const char* name,
                   const std::function<void(const std::function<void()>& ready)>& body,
                   std::chrono::milliseconds timeout);

}  // namespace orvelle::display_tool
