#pragma once
// Reading back what a test or the program under test wrote.

#include <filesystem>
#include <string>

namespace orvelle::testing {

// The whole content of the file, byte for byte; empty when it cannot be read.
std::string FileText(const std::filesystem::path& path);

}  // namespace orvelle::testing
