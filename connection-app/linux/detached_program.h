#pragma once
// Starts a desktop program that the app neither waits for nor reaps.

#include <string>
#include <vector>

namespace orvelle::connection_app {

// The first executable file named name in the colon-separated folders of searchPath; empty when
// there is none.
std::string FindProgram(const std::string& name, const std::string& searchPath);

enum class DetachedOutput { kInherited, kNullDevice };

// Runs arguments[0] (a path) with the rest as its arguments, in its own session, with standard
// input on the null device, standard output and error as asked, and the app's environment. It is
// reparented to init, so no zombie is left behind. True once the program has started (its exec
// succeeded).
bool StartDetached(const std::vector<std::string>& arguments,
                   DetachedOutput output = DetachedOutput::kInherited);

}  // namespace orvelle::connection_app
