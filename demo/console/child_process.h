#pragma once
// Starting the two programs the console drives, the way a worker does.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace orvelle::demo {

// Starts argv with the given descriptors as its standard input and output (-1: /dev/null); the
// child's standard error stays ours. Returns the pid, or -1.
pid_t StartChild(const std::vector<std::string>& argv, int input, int output);

// Ends a child that may still run: SIGTERM, SIGKILL after a short grace, then reaps it.
void EndChild(pid_t pid);

// Runs argv once with input on its standard input and returns what it wrote on standard output,
// or nothing when it cannot be started or does not end within limit (it is then killed).
std::optional<std::string> RunChild(const std::vector<std::string>& argv, const std::string& input,
                                    std::chrono::milliseconds limit);

}  // namespace orvelle::demo
