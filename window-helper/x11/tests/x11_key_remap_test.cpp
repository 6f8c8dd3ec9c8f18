// The temporary keymap against a real X server: what it maps is put back, also when the server
// refuses a mapping half way, and what a helper left mapped is put back by the next one.

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>

#include <memory>

#include "x11/reply.h"
#include "x11_key_remap.h"
#include "x11_keyboard_layout.h"
#include "x_server.h"

namespace orvelle::window_helper::x11 {

using orvelle::x11::Await;
namespace {

class KeyRemapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<orvelle::testing::XServer>();
    ASSERT_TRUE(server->ok()) << server->error();
    display = XOpenDisplay(server->display().c_str());
    ASSERT_NE(display, nullptr);
    connection = XGetXCBConnection(display);
    root = DefaultRootWindow(display);
    marker = XInternAtom(display, "_ORVELLE_TYPING_KEYCODES", False);
    const std::optional<KeyboardLayout> layout = KeyboardLayout::read(display);
    ASSERT_TRUE(layout);
    unused = layout->unusedKeycodes();
    ASSERT_GE(unused.size(), 3u);
    before = map();
  }
  void TearDown() override {
    if (display != nullptr) XCloseDisplay(display);
  }

  std::vector<KeySym> map() {
    int low = 0, high = 0, perKeycode = 0;
    XDisplayKeycodes(display, &low, &high);
    KeySym* keysyms =
        XGetKeyboardMapping(display, static_cast<KeyCode>(low), high - low + 1, &perKeycode);
    std::vector<KeySym> map(keysyms, keysyms + (high - low + 1) * perKeycode);
    XFree(keysyms);
    return map;
  }
  KeySym keysymOf(xcb_keycode_t keycode) {
    int perKeycode = 0;
    KeySym* keysyms = XGetKeyboardMapping(display, keycode, 1, &perKeycode);
    const KeySym keysym = perKeycode > 0 ? keysyms[0] : NoSymbol;
    XFree(keysyms);
    return keysym;
  }
  bool markerPresent() {
    auto reply = Await(connection, xcb_get_property_reply,
                       xcb_get_property(connection, false, root, marker, XCB_ATOM_ANY, 0, 16));
    return reply && reply->type != XCB_ATOM_NONE;
  }

  std::unique_ptr<orvelle::testing::XServer> server;
  Display* display = nullptr;
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = 0;
  xcb_atom_t marker = 0;
  std::vector<xcb_keycode_t> unused;
  std::vector<KeySym> before;
};

constexpr xcb_keysym_t kEuro = 0x10020ac;
constexpr xcb_keysym_t kIdeograph = 0x1004e2d;
constexpr xcb_keysym_t kEmoji = 0x101f600;

TEST_F(KeyRemapTest, MapsWhileInUseAndPutsEverythingBack) {
  {
    TemporaryKeymap keymap(connection, root, marker, {unused[0], unused[1]});
    const auto euro = keymap.map(kEuro);
    const auto ideograph = keymap.map(kIdeograph);
    ASSERT_TRUE(euro && ideograph);
    EXPECT_NE(*euro, *ideograph);
    EXPECT_EQ(keymap.map(kEuro), euro);  // mapped already: the same key again
    EXPECT_EQ(keysymOf(*euro), kEuro);
    EXPECT_TRUE(markerPresent());
    keymap.pressed(*euro);
    // A third keysym on a pool of two: the first keycode comes round once it has settled.
    EXPECT_EQ(keymap.map(kEmoji), euro);
    EXPECT_EQ(keysymOf(*euro), kEmoji);
  }  // leaving the scope without Restore, as an early return does
  EXPECT_EQ(map(), before);
  EXPECT_FALSE(markerPresent());
}

TEST_F(KeyRemapTest, RefusedMappingHalfWayStillPutsBackWhatWasMapped) {
  {
    // Keycode 3 is below every server's range: the server refuses it.
    TemporaryKeymap keymap(connection, root, marker, {unused[0], 3});
    ASSERT_TRUE(keymap.map(kEuro));
    EXPECT_FALSE(keymap.map(kIdeograph));
  }
  EXPECT_EQ(map(), before);
}

TEST_F(KeyRemapTest, LeftoversOfAHelperThatEndedHalfWayArePutBack) {
  // What a helper that ended while typing leaves: a keycode listed in the marker and mapped.
  const long listed = unused[1];
  XChangeProperty(display, root, marker, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&listed), 1);
  KeySym keysyms[2] = {kEuro, kEuro};
  XChangeKeyboardMapping(display, unused[1], 2, keysyms, 1);
  XSync(display, False);
  ASSERT_NE(map(), before);

  ResetLeftoverKeycodes(connection, root, marker);
  EXPECT_EQ(map(), before);
  EXPECT_FALSE(markerPresent());
}

}  // namespace
}  // namespace orvelle::window_helper::x11
