#pragma once
// Runs a program to completion and collects what it prints.

#include <optional>
#include <string>
#include <vector>

namespace orvelle::connection_app {

// See SystemServices::runProgram.
std::optional<std::string> RunForOutput(const std::string& program,
                                        const std::vector<std::string>& arguments,
                                        const std::vector<std::string>& unset);

}  // namespace orvelle::connection_app
