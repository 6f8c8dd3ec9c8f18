#pragma once
// Waiting for something another thread or process does: poll an observable condition with a
// deadline instead of sleeping a guessed time.

#include <chrono>
#include <functional>

namespace orvelle::testing {

// Checks the condition every `interval` until it holds or `limit` passes, then once more; returns
// whether it held. The default limit is generous, for a loaded machine.
bool PollUntil(const std::function<bool()>& condition,
               std::chrono::duration<double> limit = std::chrono::seconds(60),
               std::chrono::milliseconds interval = std::chrono::milliseconds(5));

}  // namespace orvelle::testing
