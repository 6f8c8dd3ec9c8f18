#pragma once
// What the desktop tests do on the test's X display from outside the app.

#include <string>
#include <vector>

// Runs an X client (xprop, xwininfo, xdotool…) on the display and returns its output.
std::string RunOnDisplay(const std::vector<std::string>& argv);

// Asks the window manager to close the window, as its close button does.
void CloseThroughWindowManager(unsigned long window);
