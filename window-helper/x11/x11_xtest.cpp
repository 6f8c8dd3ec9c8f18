#include "x11_xtest.h"

#include <xcb/xtest.h>

#include "x11/reply.h"

namespace orvelle::window_helper::x11 {

using orvelle::x11::Await;

void FakeMotion(xcb_connection_t* connection, xcb_window_t root, int x, int y) {
  // Detail 0: absolute coordinates on `root`.
  xcb_test_fake_input(connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root,
                      static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 0);
}

void FakeButton(xcb_connection_t* connection, std::uint8_t button, bool press) {
  xcb_test_fake_input(connection, press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button,
                      XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
}

void FakeKey(xcb_connection_t* connection, xcb_keycode_t keycode, bool press) {
  xcb_test_fake_input(connection, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode,
                      XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
}

void SyncWithServer(xcb_connection_t* connection) {
  // Any request with a reply: the server answers it only after the requests before it.
  Await(connection, xcb_get_input_focus_reply, xcb_get_input_focus(connection));
}

}  // namespace orvelle::window_helper::x11
