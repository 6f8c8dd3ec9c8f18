// Pointer and keyboard input through a virtual pointer and a virtual keyboard that live as long
// as the helper. The virtual keyboard's key events do not move its modifiers, so the modifier
// keys are pressed and their state is sent beside them, as a hardware keyboard's would be.

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "named_keys.h"
#include "utf16.h"
#include "wayland_desktop_impl.h"

namespace orvelle::window_helper::wayland {
namespace {

// A wheel line as libinput reports one step, in the axis' units.
constexpr double kWheelStep = 15;

// Hands the keymap to the compositor in a sealed-size memfd, as the protocol wants.
bool Upload(zwp_virtual_keyboard_v1* keyboard, const std::string& text) {
  const int fd = memfd_create("orvelle-keymap", MFD_CLOEXEC);
  if (fd < 0) return false;
  const std::size_t size = text.size() + 1;  // with the terminating NUL
  const bool written = write(fd, text.c_str(), size) == static_cast<ssize_t>(size);
  if (written) {
    zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                   static_cast<std::uint32_t>(size));
  }
  close(fd);
  return written;
}

}  // namespace

std::uint32_t WaylandDesktop::now() const {
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

bool WaylandDesktop::prepareInput() {
  if (!connected()) return false;
  if (pointer_ != nullptr) return keyboard_ != nullptr && keymap_ != nullptr;
  pointer_ =
      zwlr_virtual_pointer_manager_v1_create_virtual_pointer(pointerManager_, connection_->seat());
  keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboardManager_,
                                                                      connection_->seat());
  keymap_ = KeyboardMap::make();
  if (keymap_ && !Upload(keyboard_, keymap_->text())) keymap_.reset();
  // Events for a device the compositor has not announced yet are lost.
  connection_->roundtrip();
  return keymap_ != nullptr;
}

void WaylandDesktop::movePointer(Point at) {
  // Absolute positions span the whole layout of outputs.
  int left = 0, top = 0, right = 0, bottom = 0;
  bool first = true;
  for (const auto& output : connection_->outputs()) {
    if (output->width <= 0 || output->height <= 0) continue;
    left = first ? output->x : std::min(left, output->x);
    top = first ? output->y : std::min(top, output->y);
    right = first ? output->x + output->width : std::max(right, output->x + output->width);
    bottom = first ? output->y + output->height : std::max(bottom, output->y + output->height);
    first = false;
  }
  if (first) return;
  const double x = std::clamp(at.x - left, 0.0, double(right - left - 1));
  const double y = std::clamp(at.y - top, 0.0, double(bottom - top - 1));
  zwlr_virtual_pointer_v1_motion_absolute(
      pointer_, now(), static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
      static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top));
  zwlr_virtual_pointer_v1_frame(pointer_);
}

void WaylandDesktop::postMouse(MouseEvent event, Point at) {
  std::lock_guard lock(mutex_);
  if (!prepareInput()) return;
  movePointer(at);
  std::optional<std::pair<std::uint32_t, bool>> button;
  switch (event) {
    case MouseEvent::kLeftDown:
      button = {BTN_LEFT, true};
      break;
    case MouseEvent::kLeftUp:
      button = {BTN_LEFT, false};
      break;
    case MouseEvent::kRightDown:
      button = {BTN_RIGHT, true};
      break;
    case MouseEvent::kRightUp:
      button = {BTN_RIGHT, false};
      break;
    case MouseEvent::kMoved:
    case MouseEvent::kLeftDragged:
      break;
  }
  if (button) {
    zwlr_virtual_pointer_v1_button(
        pointer_, now(), button->first,
        button->second ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(pointer_);
  }
  connection_->roundtrip();
}

void WaylandDesktop::postScroll(Point at, int lines) {
  std::lock_guard lock(mutex_);
  if (!prepareInput() || lines == 0) return;
  movePointer(at);
  // Wayland's axis grows downward.
  const std::uint32_t time = now();
  zwlr_virtual_pointer_v1_axis_source(pointer_, WL_POINTER_AXIS_SOURCE_WHEEL);
  zwlr_virtual_pointer_v1_axis_discrete(pointer_, time, WL_POINTER_AXIS_VERTICAL_SCROLL,
                                        wl_fixed_from_double(-lines * kWheelStep), -lines);
  zwlr_virtual_pointer_v1_frame(pointer_);
  connection_->roundtrip();
}

std::optional<LayoutKey> WaylandDesktop::findLetterKey(char letter) {
  std::lock_guard lock(mutex_);
  if (!prepareInput()) return std::nullopt;
  // Latin letters' keysyms are their ASCII codes.
  const auto stroke = keymap_->find(static_cast<unsigned char>(letter), false);
  if (!stroke || stroke->shift) return std::nullopt;
  return LayoutKey{stroke->key};
}

void WaylandDesktop::key(std::uint32_t code, bool down) {
  zwp_virtual_keyboard_v1_key(
      keyboard_, now(), code,
      down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
}

void WaylandDesktop::pressKey(Key pressed, Modifiers modifiers, KeyDestination) {
  // Wayland delivers keys to the focused window only: the logic has focused and verified it.
  std::lock_guard lock(mutex_);
  if (!prepareInput()) return;
  std::uint32_t code = 0;
  if (const auto* layoutKey = std::get_if<LayoutKey>(&pressed)) {
    code = layoutKey->code;
  } else {
    const auto stroke = keymap_->find(NamedKeysym(std::get<NamedKey>(pressed)), false);
    if (!stroke) return;
    code = stroke->key;
    modifiers.shift = modifiers.shift || stroke->shift;
  }
  // The keys that hold the modifiers, pressed in this order and released in the reverse one.
  const std::pair<bool, std::pair<xkb_keysym_t, const char*>> wanted[] = {
      {modifiers.control, {XKB_KEY_Control_L, XKB_MOD_NAME_CTRL}},
      {modifiers.alt, {XKB_KEY_Alt_L, XKB_MOD_NAME_ALT}},
      {modifiers.shift, {XKB_KEY_Shift_L, XKB_MOD_NAME_SHIFT}},
      {modifiers.super, {XKB_KEY_Super_L, XKB_MOD_NAME_LOGO}},
  };
  std::vector<std::uint32_t> held;
  std::uint32_t mask = 0;
  for (const auto& [on, modifier] : wanted) {
    if (!on) continue;
    const auto stroke = keymap_->find(modifier.first, false);
    if (!stroke) continue;  // a layout without the modifier's key: left out
    key(stroke->key, true);
    held.push_back(stroke->key);
    mask |= keymap_->modifierMask(modifier.second);
    zwp_virtual_keyboard_v1_modifiers(keyboard_, mask, 0, 0, 0);
  }
  key(code, true);
  key(code, false);
  for (auto it = held.rbegin(); it != held.rend(); ++it) key(*it, false);
  if (mask != 0) zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, 0);
  connection_->roundtrip();
}

void WaylandDesktop::typeText(std::u16string_view units, KeyDestination) {
  std::lock_guard lock(mutex_);
  if (!prepareInput()) return;
  std::vector<xkb_keysym_t> keysyms;
  const std::vector<char32_t> points = Utf16CodePoints(units);
  for (std::size_t i = 0; i < points.size(); ++i) {
    char32_t point = points[i];
    // A line break is Return, whichever convention the text follows ("\r\n" is one break).
    if (point == U'\r' && i + 1 < points.size() && points[i + 1] == U'\n') ++i;
    if (point == U'\n') point = U'\r';
    const xkb_keysym_t keysym = xkb_utf32_to_keysym(point);
    if (keysym != XKB_KEY_NoSymbol) keysyms.push_back(keysym);
  }
  const std::uint32_t shiftMask = keymap_->modifierMask(XKB_MOD_NAME_SHIFT);
  std::string uploaded = keymap_->text();
  // In rounds: the spare keys take the characters of the next stretch that the layout lacks.
  // Keys already sent are read with the keymap that came before them, so a new round's keymap
  // never changes what earlier keys typed.
  for (std::size_t next = 0; next < keysyms.size();) {
    const std::vector<xkb_keysym_t> rest(keysyms.begin() + next, keysyms.end());
    std::size_t count = keymap_->place(rest);
    if (count == 0) {
      ++next;  // a keysym the keymap cannot hold
      continue;
    }
    if (keymap_->text() != uploaded) {
      uploaded = keymap_->text();
      Upload(keyboard_, uploaded);
    }
    for (std::size_t i = 0; i < count; ++i) {
      const auto stroke = keymap_->find(rest[i], true);
      if (!stroke) continue;
      if (stroke->shift) zwp_virtual_keyboard_v1_modifiers(keyboard_, shiftMask, 0, 0, 0);
      key(stroke->key, true);
      key(stroke->key, false);
      if (stroke->shift) zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, 0);
    }
    next += count;
  }
  connection_->roundtrip();
}

}  // namespace orvelle::window_helper::wayland
