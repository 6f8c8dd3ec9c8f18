#pragma once

#include <string>

namespace orvelle {

// A new random (version 4) UUID in its canonical 36-character upper-case form with hyphens.
std::string RandomUuid();

}  // namespace orvelle
