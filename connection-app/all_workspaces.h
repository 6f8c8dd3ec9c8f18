#pragma once
// Keeps a top-level window on every workspace of the desktop. Call it before the window is shown
// (it sets the hints the window manager reads at map time) and again after (it asks the window
// manager to apply them). Without a window system that knows workspaces it does nothing.

class QWidget;

void ShowOnAllWorkspaces(QWidget* window);
