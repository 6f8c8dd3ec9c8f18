#pragma once
// Threads that encode a picture's strips side by side (internal to the encoding library).

#include <functional>

namespace orvelle::window_helper {

// How many strips run at once: the processors this process may run on, at most 8 (a 1080p
// picture has 68 rows of MCUs; beyond 8 strips the joins and wake-ups cost more than they save).
int StripThreads();

// Calls work(0) ... work(count - 1), each once, spread over the calling thread and workers that
// wait between pictures; returns when all have returned. Calls from several threads take turns.
void RunStrips(int count, const std::function<void(int)>& work);

}  // namespace orvelle::window_helper
