#pragma once
// The clipboard's change count. X keeps none, so a small observer process that outlives the tool
// counts every change of the CLIPBOARD owner that XFixes reports (an owner taking it again
// included) and keeps the count in a root window property, from which a restarted observer
// continues. The observer owns the selection _ORVELLE_CLIPBOARD_OBSERVER; that marks it alive
// and is how readers ask it.

#include <cstdint>
#include <optional>

#include "x_session.h"

namespace orvelle::display_tool::x11 {

// Asks the observer, starting it when there is none. Asking goes through the observer's own event
// queue, so every change the server handled before this call is in the answer: a count read right
// after any completed copy differs from the one read before it.
std::optional<std::int64_t> ReadChangeCount(XSession& session);

}  // namespace orvelle::display_tool::x11
