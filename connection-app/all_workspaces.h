#pragma once
// Keeps a top-level window on every workspace of the desktop. Call it before the window is first
// shown: it sets the hints that the window manager reads when it takes the window on. Without a
// window system that knows workspaces it does nothing.

class QWidget;

namespace orvelle::connection_app {

void ShowOnAllWorkspaces(QWidget* window);

}  // namespace orvelle::connection_app
