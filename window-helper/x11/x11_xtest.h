#pragma once
// Synthetic input through the XTEST extension: events that the server handles as if they came
// from the core pointer and keyboard. X11 headers: include only in x11/.

#include <xcb/xcb.h>

#include <cstdint>

namespace orvelle::window_helper::x11 {

// Moves the pointer to a root position.
void FakeMotion(xcb_connection_t* connection, xcb_window_t root, int x, int y);
// Presses or releases a pointer button (1 left, 3 right, 4/5 wheel up/down) where the pointer is.
void FakeButton(xcb_connection_t* connection, std::uint8_t button, bool press);
// Presses or releases a key.
void FakeKey(xcb_connection_t* connection, xcb_keycode_t keycode, bool press);
// Waits until the server has handled every request sent so far, so that the events are in the
// clients' queues, in order, before the caller goes on (or the process ends).
void SyncWithServer(xcb_connection_t* connection);

}  // namespace orvelle::window_helper::x11
