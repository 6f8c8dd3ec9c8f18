#pragma once
// The process shell: command line, transport, threads.

#include <functional>
#include <memory>

#include "desktop.h"
#include "helper.h"

namespace orvelle::window_helper {

// Runs the helper as a process would: examines the arguments, opens the transport, serves
// requests on a reader thread while the calling thread runs the main loop, and returns the exit
// status. `makeDesktop` is called once the transport is open and never gives null: a desktop
// without a display still answers every request (with failures), since the worker expects one
// reply per request, not an exit.
int RunWindowHelper(int argc, char** argv,
                    const std::function<std::unique_ptr<Desktop>()>& makeDesktop,
                    Encoders encoders);

}  // namespace orvelle::window_helper
