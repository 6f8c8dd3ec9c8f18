#pragma once
// What the desktop tests do on the test's X display from outside the app.

#include <optional>
#include <string>
#include <vector>

namespace orvelle::connection_app {

// Runs an X client (xprop, xwininfo, xdotool…) on the display and returns its output.
std::string RunOnDisplay(const std::vector<std::string>& argv);

// Asks the window manager to close the window, as its close button does.
void CloseThroughWindowManager(unsigned long window);

// A window of this process embedded in the system tray (trayer's panel), if there is one.
std::optional<unsigned long> OwnWindowInTray();

// Whether the window shows a picture rather than one flat colour, as read back from the screen.
bool ShowsAPicture(unsigned long window);

// Waits until a system tray owns the tray selection of screen 0.
bool WaitForTray();

}  // namespace orvelle::connection_app
