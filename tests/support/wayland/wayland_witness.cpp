// wayland_witness: a Wayland window for tests. It fills itself with one colour and appends each
// event it receives to a file, one line each:
//   ready width=W height=H          the first frame in that size is committed
//   focus in|out                     keyboard focus
//   motion x=X y=Y                   pointer position in the window
//   button name=left|right state=down|up x=X y=Y
//   scroll discrete=N                wheel steps (positive: down)
//   key code=EVDEV sym=NAME ctrl=0|1 shift=0|1 alt=0|1 super=0|1 char=U+XXXX (char only when
//       it types one)
// Usage: wayland_witness --record FILE --app-id ID --title TITLE --color RRGGBB [--image PPM]
// (with --image it shows a binary PPM from its top-left corner instead of the colour)
// (WAYLAND_DISPLAY and XDG_RUNTIME_DIR name the compositor.)

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "xdg-shell-client-protocol.h"

namespace {

// The state that all listeners share: each is registered with a pointer to the one object in main,
// which outlives the event loop.
struct Witness {
  FILE* record = nullptr;
  std::uint32_t color = 0;
  // A picture to show: width, height and RGB bytes.
  int imageWidth = 0;
  int imageHeight = 0;
  // Rows from the top, three bytes per pixel. When it is empty both image dimensions are 0, so
  // Draw never indexes into it.
  std::vector<std::uint8_t> image;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  wl_seat* seat = nullptr;
  xdg_wm_base* wmBase = nullptr;
  wl_surface* surface = nullptr;
  xdg_surface* xdgSurface = nullptr;
  xdg_toplevel* toplevel = nullptr;
  wl_pointer* pointer = nullptr;
  wl_keyboard* keyboard = nullptr;
  // The size from the latest toplevel configure, kept until the surface configure that completes
  // it.
  int pendingWidth = 0;
  int pendingHeight = 0;
  // The size last drawn. It starts at 0, so the first configured size always differs and gets a
  // frame.
  int width = 0;
  int height = 0;
  // Button events carry no position, so the one from the last enter or motion is kept for them.
  double pointerX = 0;
  double pointerY = 0;
  xkb_context* xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  // Both stay null until a keymap has been accepted; key presses before that are dropped.
  xkb_keymap* keymap = nullptr;
  xkb_state* state = nullptr;
  bool closed = false;
};

void Record(Witness& w, const std::string& line) {
  std::fprintf(w.record, "%s\n", line.c_str());
  // Flushed line by line so that a test reading the file sees an event while the window is still
  // running.
  std::fflush(w.record);
}

// A buffer of the window's size in its colour, attached and committed.
void Draw(Witness& w, int width, int height) {
  // Four bytes per pixel: a 400 by 300 window has a stride of 1600 and a size of 480000 bytes.
  const int stride = width * 4;
  const std::size_t size = static_cast<std::size_t>(stride) * height;
  const int fd = memfd_create("witness", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) std::exit(3);
  auto* pixels =
      static_cast<std::uint32_t*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint32_t pixel = w.color;
      // The picture is clipped to the window, and window pixels beyond it keep the plain colour.
      if (x < w.imageWidth && y < w.imageHeight) {
        // In a picture 10 pixels wide, x=2 and y=1 give (10 + 2) * 3, byte 36.
        const std::uint8_t* rgb = &w.image[(static_cast<std::size_t>(y) * w.imageWidth + x) * 3];
        // Red goes into the highest of the three bytes: 255, 128, 0 becomes 0xff8000.
        pixel = std::uint32_t(rgb[0]) << 16 | std::uint32_t(rgb[1]) << 8 | rgb[2];
      }
      pixels[static_cast<std::size_t>(y) * width + x] = 0xff000000u | pixel;
    }
  }
  munmap(pixels, size);
  wl_shm_pool* pool = wl_shm_create_pool(w.shm, fd, static_cast<std::int32_t>(size));
  wl_buffer* buffer =
      wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
  // The buffer keeps the pool's memory in use after this, and libwayland has duplicated the
  // descriptor for sending, so both can be let go at once.
  wl_shm_pool_destroy(pool);
  close(fd);
  // Attach and damage are only pending state; the commit applies them together, and without damage
  // the compositor need not repaint.
  wl_surface_attach(w.surface, buffer, 0, 0);
  wl_surface_damage(w.surface, 0, 0, width, height);
  wl_surface_commit(w.surface);
  w.width = width;
  w.height = height;
}

// Runs for each global announced during main's first roundtrip, and main afterwards checks the
// ones it cannot do without.
void OnGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t) {
  auto& w = *static_cast<Witness*>(data);
  if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
    w.compositor =
        static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
  } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
    w.shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && w.seat == nullptr) {
    // Version 5 includes the axis_discrete event that scroll lines are made from. From version 8
    // on, axis_value120 takes its place, and this program ignores that one. Only the first seat is
    // bound.
    w.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 5));
  } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
    w.wmBase =
        static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
  }
}
// libwayland aborts when an event arrives for an empty listener slot, so ignored events need a
// function too.
void OnGlobalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistry = {OnGlobal, OnGlobalRemove};

// A compositor may treat a client that leaves pings unanswered as hung.
void OnPing(void*, xdg_wm_base* base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); }
const xdg_wm_base_listener kWmBase = {OnPing};

void OnToplevelConfigure(void* data, xdg_toplevel*, std::int32_t width, std::int32_t height,
                         wl_array*) {
  auto& w = *static_cast<Witness*>(data);
  // A zero means the client may choose, hence 400 by 300. Nothing is drawn yet, because the size
  // takes effect with the surface configure that follows.
  w.pendingWidth = width > 0 ? width : 400;
  w.pendingHeight = height > 0 ? height : 300;
}
void OnToplevelClose(void* data, xdg_toplevel*) { static_cast<Witness*>(data)->closed = true; }
// This event and the next belong to later xdg_wm_base versions than the version 1 bound above.
void OnToplevelBounds(void*, xdg_toplevel*, std::int32_t, std::int32_t) {}
void OnToplevelCapabilities(void*, xdg_toplevel*, wl_array*) {}
const xdg_toplevel_listener kToplevel = {OnToplevelConfigure, OnToplevelClose, OnToplevelBounds,
                                         OnToplevelCapabilities};

void OnSurfaceConfigure(void* data, xdg_surface* surface, std::uint32_t serial) {
  auto& w = *static_cast<Witness*>(data);
  // The acknowledgement has to precede the commit that answers this configure, both in the branch
  // below and in Draw.
  xdg_surface_ack_configure(surface, serial);
  // A configure that changes only other state, such as activation, needs no new buffer and writes
  // no second "ready" line.
  if (w.pendingWidth == w.width && w.pendingHeight == w.height) {
    wl_surface_commit(w.surface);
    return;
  }
  Draw(w, w.pendingWidth, w.pendingHeight);
  Record(w, "ready width=" + std::to_string(w.width) + " height=" + std::to_string(w.height));
}
const xdg_surface_listener kSurface = {OnSurfaceConfigure};

// The casts cut off the fraction, so 12.75 is recorded as 12. The leading space lets callers
// append the text directly.
std::string Position(const Witness& w) {
  return " x=" + std::to_string(static_cast<int>(w.pointerX)) +
         " y=" + std::to_string(static_cast<int>(w.pointerY));
}

void OnEnter(void* data, wl_pointer*, std::uint32_t, wl_surface*, wl_fixed_t x, wl_fixed_t y) {
  auto& w = *static_cast<Witness*>(data);
  w.pointerX = wl_fixed_to_double(x);
  w.pointerY = wl_fixed_to_double(y);
  // Entering is recorded as a motion, since the pointer may stop there without any motion event
  // following.
  Record(w, "motion" + Position(w));
}
void OnLeave(void*, wl_pointer*, std::uint32_t, wl_surface*) {}
void OnMotion(void* data, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
  auto& w = *static_cast<Witness*>(data);
  w.pointerX = wl_fixed_to_double(x);
  w.pointerY = wl_fixed_to_double(y);
  Record(w, "motion" + Position(w));
}
void OnButton(void* data, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t button,
              std::uint32_t state) {
  auto& w = *static_cast<Witness*>(data);
  // A button besides these two is still recorded, under the name "other".
  const char* name = button == BTN_LEFT ? "left" : button == BTN_RIGHT ? "right" : "other";
  Record(w, std::string("button name=") + name + " state=" +
                (state == WL_POINTER_BUTTON_STATE_PRESSED ? "down" : "up") + Position(w));
}
// Smooth scroll distances are ignored; only the wheel steps of OnAxisDiscrete are recorded.
void OnAxis(void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {}
void OnFrame(void*, wl_pointer*) {}
void OnAxisSource(void*, wl_pointer*, std::uint32_t) {}
void OnAxisStop(void*, wl_pointer*, std::uint32_t, std::uint32_t) {}
void OnAxisDiscrete(void* data, wl_pointer*, std::uint32_t axis, std::int32_t discrete) {
  auto& w = *static_cast<Witness*>(data);
  // Horizontal wheel steps are dropped, since the line has no field for the axis.
  if (axis == WL_POINTER_AXIS_VERTICAL_SCROLL) {
    Record(w, "scroll discrete=" + std::to_string(discrete));
  }
}
void OnAxisValue120(void*, wl_pointer*, std::uint32_t, std::int32_t) {}
const wl_pointer_listener kPointer = {OnEnter,        OnLeave,       OnMotion,     OnButton,
                                      OnAxis,         OnFrame,       OnAxisSource, OnAxisStop,
                                      OnAxisDiscrete, OnAxisValue120};

void OnKeymap(void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
  auto& w = *static_cast<Witness*>(data);
  if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
    // The descriptor belongs to this client once received, so it is closed on each path, even for
    // a format that is not used.
    close(fd);
    return;
  }
  void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  // The mapping stays valid after the descriptor is closed.
  close(fd);
  if (text == MAP_FAILED) return;
  xkb_keymap* keymap =
      xkb_keymap_new_from_string(w.xkb, static_cast<const char*>(text), XKB_KEYMAP_FORMAT_TEXT_V1,
                                 XKB_KEYMAP_COMPILE_NO_FLAGS);
  munmap(text, size);
  // A keymap that does not compile leaves the previous keymap and state in use.
  if (keymap == nullptr) return;
  // The old state belongs to the old keymap, so both are replaced together. The new state has no
  // modifiers set until the next modifiers event.
  if (w.state != nullptr) xkb_state_unref(w.state);
  if (w.keymap != nullptr) xkb_keymap_unref(w.keymap);
  w.keymap = keymap;
  w.state = xkb_state_new(keymap);
}
// Keys already held when focus arrives are not written as key lines.
void OnKeyboardEnter(void* data, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {
  Record(*static_cast<Witness*>(data), "focus in");
}
void OnKeyboardLeave(void* data, wl_keyboard*, std::uint32_t, wl_surface*) {
  Record(*static_cast<Witness*>(data), "focus out");
}
bool Active(const Witness& w, const char* modifier) {
  // The call returns -1 for a modifier the keymap does not have, so the test is for more than 0
  // rather than for nonzero.
  return xkb_state_mod_name_is_active(w.state, modifier, XKB_STATE_MODS_EFFECTIVE) > 0;
}
void OnKey(void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t key,
           std::uint32_t state) {
  auto& w = *static_cast<Witness*>(data);
  // Releases are not recorded, only presses.
  if (w.state == nullptr || state != WL_KEYBOARD_KEY_STATE_PRESSED) return;
  // XKB keycodes are the evdev codes plus 8: the A key, evdev 30, is looked up as 38, while the
  // line keeps 30.
  const xkb_keycode_t code = key + 8;
  const xkb_keysym_t sym = xkb_state_key_get_one_sym(w.state, code);
  char name[64] = "";
  xkb_keysym_get_name(sym, name, sizeof name);
  std::string line = "key code=" + std::to_string(key) + " sym=" + name +
                     " ctrl=" + (Active(w, XKB_MOD_NAME_CTRL) ? "1" : "0") +
                     " shift=" + (Active(w, XKB_MOD_NAME_SHIFT) ? "1" : "0") +
                     " alt=" + (Active(w, XKB_MOD_NAME_ALT) ? "1" : "0") +
                     " super=" + (Active(w, XKB_MOD_NAME_LOGO) ? "1" : "0");
  // The result is 0 for keys that type nothing, such as Shift. Control is applied as well, so
  // Ctrl+A gives U+0001.
  const std::uint32_t character = xkb_state_key_get_utf32(w.state, code);
  if (character != 0) {
    char hex[32];
    // Padded to at least four digits: "a" gives U+0061, while code points above U+FFFF take more.
    std::snprintf(hex, sizeof hex, " char=U+%04X", character);
    line += hex;
  }
  Record(w, line);
}
void OnModifiers(void* data, wl_keyboard*, std::uint32_t, std::uint32_t depressed,
                 std::uint32_t latched, std::uint32_t locked, std::uint32_t group) {
  auto& w = *static_cast<Witness*>(data);
  // The compositor tracks modifiers and sends the result; its group goes in as the locked layout,
  // the last argument. Key events alone do not update the state.
  if (w.state != nullptr) xkb_state_update_mask(w.state, depressed, latched, locked, 0, 0, group);
}
// Wayland leaves key repeat to the client and none is done here, so a held key gives a single
// line.
void OnRepeatInfo(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
const wl_keyboard_listener kKeyboard = {OnKeymap, OnKeyboardEnter, OnKeyboardLeave,
                                        OnKey,    OnModifiers,     OnRepeatInfo};

void OnCapabilities(void* data, wl_seat* seat, std::uint32_t capabilities) {
  auto& w = *static_cast<Witness*>(data);
  // Capabilities can be announced again, and the null checks keep a device from getting a second
  // listener and doubled lines.
  if ((capabilities & WL_SEAT_CAPABILITY_POINTER) && w.pointer == nullptr) {
    w.pointer = wl_seat_get_pointer(seat);
    wl_pointer_add_listener(w.pointer, &kPointer, &w);
  }
  if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && w.keyboard == nullptr) {
    w.keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(w.keyboard, &kKeyboard, &w);
  }
}
void OnSeatName(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeat = {OnCapabilities, OnSeatName};

// A binary PPM (P6, 8 bits) without comments.
bool LoadPpm(Witness& w, const char* path) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  int maximum = 0;
  // fgetc takes exactly the one whitespace byte after the maximum. A space in the format would
  // also swallow pixel bytes that look like whitespace.
  const bool header =
      std::fscanf(file, "P6 %d %d %d", &w.imageWidth, &w.imageHeight, &maximum) == 3 &&
      std::fgetc(file) != EOF && maximum == 255 && w.imageWidth > 0 && w.imageHeight > 0;
  if (header) {
    w.image.resize(static_cast<std::size_t>(w.imageWidth) * w.imageHeight * 3);
    // A file shorter than its header promises counts as a failure, not as a partial picture.
    if (std::fread(w.image.data(), 1, w.image.size(), file) != w.image.size()) w.image.clear();
  }
  std::fclose(file);
  if (w.image.empty()) w.imageWidth = w.imageHeight = 0;
  return !w.image.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Witness w;
  std::string recordPath;
  std::string appId = "orvelle-witness";
  std::string title = "Witness";
  // Options come in pairs; a last option without a value is ignored, as are unknown names with
  // their values.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--record") recordPath = argv[i + 1];
    if (option == "--app-id") appId = argv[i + 1];
    if (option == "--title") title = argv[i + 1];
    if (option == "--color")
      w.color = static_cast<std::uint32_t>(std::strtoul(argv[i + 1], nullptr, 16));
    if (option == "--image" && !LoadPpm(w, argv[i + 1])) return 2;
  }
  // Append mode keeps lines already in the file. Without --record the path is empty, the open
  // fails and the program ends with 2.
  w.record = std::fopen(recordPath.c_str(), "a");
  if (w.record == nullptr) return 2;
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return 2;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistry, &w);
  // Waits until the compositor has handled the registry request, so that OnGlobal has run for the
  // globals it offers before they are checked.
  wl_display_roundtrip(display);
  if (w.compositor == nullptr || w.shm == nullptr || w.wmBase == nullptr) return 2;
  xdg_wm_base_add_listener(w.wmBase, &kWmBase, &w);
  // The listener must be in place before the next dispatch, or the seat's first capabilities event
  // would be lost.
  if (w.seat != nullptr) wl_seat_add_listener(w.seat, &kSeat, &w);
  w.surface = wl_compositor_create_surface(w.compositor);
  w.xdgSurface = xdg_wm_base_get_xdg_surface(w.wmBase, w.surface);
  xdg_surface_add_listener(w.xdgSurface, &kSurface, &w);
  w.toplevel = xdg_surface_get_toplevel(w.xdgSurface);
  xdg_toplevel_add_listener(w.toplevel, &kToplevel, &w);
  xdg_toplevel_set_app_id(w.toplevel, appId.c_str());
  xdg_toplevel_set_title(w.toplevel, title.c_str());
  // This commit has no buffer on purpose: it asks for the first configure, and xdg-shell forbids
  // attaching a buffer before that arrives.
  wl_surface_commit(w.surface);
  // Each dispatch sends queued requests, waits for events and runs their handlers. The loop ends
  // on a close request or a lost connection, with exit status 0 for both.
  while (!w.closed && wl_display_dispatch(display) >= 0) {
  }
  return 0;
}
