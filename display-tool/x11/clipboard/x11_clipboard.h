#pragma once
// The display tool's clipboard on X11: the CLIPBOARD selection of $DISPLAY.

#include <memory>

#include "clipboard_platform.h"

namespace orvelle::display_tool {

// Opens $DISPLAY on first use. Without a reachable display every operation answers nothing or
// false, quietly.
std::unique_ptr<ClipboardPlatform> MakeX11Clipboard();

}  // namespace orvelle::display_tool
