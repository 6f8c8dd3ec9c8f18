#pragma once
// What the window helper asks of the desktop it runs on. Neutral: no platform header may appear
// here or in anything the logic includes. window-helper/x11/ implements it for X11; the logic
// tests give the logic a fake.
//
// Threads. The logic calls FrontmostApplication and ActivateApplication on the main thread (the
// reader waits for them), PostMouse from the reader thread and from the main thread (the drag
// expiry releases the button there), and everything else from the reader thread. Calls from the
// two threads can overlap, so an implementation serialises the use of its own connection. Nothing
// here may wait for the main thread: the main thread may itself be waiting for the logic.
//
// Coordinates are points in global screen coordinates: origin at the top-left corner of the main
// display, y growing downward.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "geometry.h"
#include "image_view.h"

namespace orvelle::window_helper {

// --- Content snapshot ------------------------------------------------------------------------

struct DisplayInfo {
  std::uint32_t id = 0;  // the same identifier in every request while the desktop runs
  Rect frame;
};

struct OwningApplication {
  std::int32_t pid = 0;
  std::optional<std::string> name;  // UTF-8; may be present and empty
};

struct WindowInfo {
  std::uint32_t id = 0;
  // 0 is the layer of ordinary application windows (normal windows and dialogs); docks, desktops,
  // menus, notifications and panels kept above others have other layers.
  int layer = 0;
  Rect frame;
  std::optional<std::string> title;  // UTF-8; may be present and empty
  std::optional<OwningApplication> owner;
};

// Displays and on-screen windows, desktop windows excluded. Windows run front to back; the
// listing keeps this order.
struct Content {
  std::vector<DisplayInfo> displays;
  std::vector<WindowInfo> windows;
};

// What a snapshot completion delivers. Content wins when both are set; neither set is a failure
// without a message.
struct ContentDelivery {
  std::optional<Content> content;
  std::optional<std::string> error;  // the platform's own description of the failure
};

using ContentCompletion = std::function<void(ContentDelivery)>;

// --- Capture -----------------------------------------------------------------------------------

// What to capture: a whole display, or one window alone (independent of what covers it). The
// frame is the target's frame from the snapshot of the same request, so that an implementation
// can cut a display out of a larger picture without asking again.
struct CaptureSource {
  enum class Kind { kDisplay, kWindow } kind = Kind::kDisplay;
  std::uint32_t id = 0;  // DisplayInfo::id or WindowInfo::id
  Rect frame;
};

struct CaptureConfiguration {
  int width = 0;              // output size in pixels; the implementation scales to it (2 to 16384)
  int height = 0;             // width x height is at most 64,000,000
  bool showsCursor = false;   // draw the pointer into the picture (display captures)
  bool ignoresShadow = true;  // leave a single window's shadow out
};

// What a capture completion delivers: a picture, or an error, or neither (a failure without a
// message). The picture is image.width x image.height pixels, normally the configured size.
// `image` and the pixels it points to are valid only until the completion returns: whoever needs
// them later copies or encodes them inside the completion.
struct CaptureDelivery {
  const ImageView* image = nullptr;
  std::optional<std::string> error;  // the platform's own description; wins over an image
};

using CaptureCompletion = std::function<void(const CaptureDelivery&)>;

// The pointer as a display capture draws it.
struct PointerLook {
  bool visible = true;
  int x = 0;  // the hot spot, in pixels of the global screen
  int y = 0;
  std::uint64_t shape = 0;  // changes whenever the pointer's image changes
  friend bool operator==(const PointerLook&, const PointerLook&) = default;
};

// What the desktop can tell, at one moment, about what a capture of a source would show. Only
// equality means anything: two equal looks of the same source mean that nothing the capture
// shows has changed between them.
struct SourceLook {
  // Moves on with every change of the source's pixels (for X11: damage) and with anything after
  // which the desktop no longer knows (the source unmapped, moved or resized, tracking restarted).
  std::uint64_t changes = 0;
  std::optional<PointerLook> pointer;  // set when asked for with the pointer
  friend bool operator==(const SourceLook&, const SourceLook&) = default;
};

// --- Input -------------------------------------------------------------------------------------

// Mouse events, numbered as the logic's tables number them.
enum class MouseEvent : int {
  kLeftDown = 1,
  kLeftUp = 2,
  kRightDown = 3,
  kRightUp = 4,
  kMoved = 5,
  kLeftDragged = 6,  // motion with the left button held
};

// Keys the helper presses by name, numbered with the system's virtual key codes (the numbering the
// key table uses). NamedKeysym (named_keys.h) gives each its keysym, which every backend finds on
// its own keyboard.
enum class NamedKey : std::uint16_t {
  kReturn = 36,
  kTab = 48,
  kBackspace = 51,
  kEscape = 53,
  kHome = 115,
  kPageUp = 116,
  kForwardDelete = 117,
  kEnd = 119,
  kPageDown = 121,
  kLeftArrow = 123,
  kRightArrow = 124,
  kDownArrow = 125,
  kUpArrow = 126,
  kPrint = 0x1000,  // Print Screen (beyond the system's numbering: it has no such key)
};

// A key of the current keyboard layout, as FindLetterKey found it. The code is the platform's own
// (for X11: a keycode) and means nothing to the logic.
struct LayoutKey {
  std::uint32_t code = 0;
};

using Key = std::variant<NamedKey, LayoutKey>;

// Modifier keys held while a key is pressed.
struct Modifiers {
  bool shift = false;
  bool control = false;
  bool alt = false;
  bool super = false;  // the logo key
  friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

// Where keyboard input goes: the whole desktop, or the process whose window the logic has just
// focused and verified. (X11 has no delivery to one process; there the focus check is what makes
// the input reach the process.)
struct KeyDestination {
  std::optional<std::int32_t> process;  // none: the desktop, like hardware input
};

// A window of one application as its accessibility interface (for X11: its client windows) sees
// it. The handle is opaque; two handles are equal exactly when they denote the same window.
struct ApplicationWindow {
  std::uint64_t handle = 0;
  std::optional<Point> position;  // none when it cannot be read
  std::optional<Size> size;       // none when it cannot be read
  // The WindowInfo::id of the same window, where the platform knows it (on X11 both are the
  // client window); none: the window is known only by its frame.
  std::optional<std::uint32_t> windowId = std::nullopt;
};

// An entry of the window server's on-screen list (for the covering check).
struct ListedWindow {
  std::uint32_t id = 0;  // WindowInfo::id of the same window
  int layer = 0;         // as WindowInfo::layer
  // The window as drawn, the window manager's frame (title bar, borders) included; none when the
  // bounds cannot be read.
  std::optional<Rect> bounds;
  // The window's own area inside `bounds`, where the platform tells the two apart: a point on the
  // frame's decorations is not on the window. None: all of `bounds` is the window's.
  std::optional<Rect> content = std::nullopt;
};

// --- The interface -----------------------------------------------------------------------------

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Permissions. Each answers at once, without asking the user.
  virtual bool screenRecordingAllowed() = 0;
  virtual bool accessibilityTrusted() = 0;
  // Asks the system for both permissions, prompting where the system prompts, and returns without
  // waiting for the user's answer.
  virtual void requestPermissions() = 0;

  // Takes a content snapshot and calls `done` at most once, inline or on a thread of its own. The
  // logic waits a limited time (10 s): a completion that arrives later is harmless (the logic's
  // completion owns what it touches), but an implementation should still deliver promptly or not
  // at all. Implementations should read everything with as few round trips as they can: every
  // request takes a fresh snapshot.
  virtual void requestContent(ContentCompletion done) = 0;

  // Pixels per point of the source's content. The logic treats a value that is not finite or is
  // below 1 as 1.
  virtual float pointPixelScale(const CaptureSource& source) = 0;

  // Takes one picture of the source at the configured size and calls `done` exactly once at most,
  // inline or on a thread of its own, with a picture, an error or neither. The logic encodes the
  // picture inside the completion, so the picture may live in memory the implementation reuses
  // (shared memory) once `done` returns. The logic waits a limited time (10 s); a later call is
  // harmless.
  virtual void capture(const CaptureSource& source, const CaptureConfiguration& configuration,
                       CaptureCompletion done) = 0;

  // Looks at the source (and, with `withPointer`, at the pointer) as it is now. A capture started
  // after the look shows at least everything that happened before it, so a later look equal to
  // this one means that capture is still what a new one would show. None when the desktop cannot
  // tell (every capture is then taken afresh).
  virtual std::optional<SourceLook> look(const CaptureSource& source, bool withPointer) = 0;

  // requestContent, then look: what the two give one after the other. An implementation may send
  // the look's questions together with the snapshot's, to spare a round trip.
  virtual std::optional<SourceLook> requestContentAndLook(ContentCompletion done,
                                                          const CaptureSource& source,
                                                          bool withPointer) {
    requestContent(std::move(done));
    return look(source, withPointer);
  }

  // The on-screen windows, front to back, desktop elements excluded.
  virtual std::vector<ListedWindow> onScreenWindows() = 0;

  // The process identifier of the frontmost (active) application, none when there is none.
  // Called on the main thread.
  virtual std::optional<std::int32_t> frontmostApplication() = 0;
  // Brings the application to the front. The logic checks the outcome itself afterwards. Called
  // on the main thread.
  virtual void activateApplication(std::int32_t pid) = 0;
  // The application's windows as its accessibility interface lists them, in its order; empty when
  // it lists none or cannot be asked.
  virtual std::vector<ApplicationWindow> applicationWindows(std::int32_t pid) = 0;
  // Raises the window and makes it the application's focused window. May return before the
  // window system has carried it out; the logic waits and then checks.
  virtual void raiseAndFocusWindow(std::int32_t pid, std::uint64_t window) = 0;
  // The application's focused window, none when it has none or it cannot be asked.
  virtual std::optional<std::uint64_t> focusedWindow(std::int32_t pid) = 0;
  // Whether the window asks never to be given the keyboard focus (X11: WM_HINTS input false,
  // as xeyes and xclock do); such a window is raised but never becomes the focused one.
  virtual bool declinesFocus(std::uint64_t window) = 0;

  // Posts one mouse event at a point, like hardware input, with no modifier keys. Nothing is
  // posted when the event cannot be made; there is no failure.
  virtual void postMouse(MouseEvent event, Point at) = 0;
  // Scrolls by whole lines at a point (positive: up, negative: down), with no modifiers.
  virtual void postScroll(Point at, int lines) = 0;

  // Finds the key that types the lower-case ASCII letter on the current keyboard layout without
  // modifiers; none when the layout has no such key or cannot be read.
  virtual std::optional<LayoutKey> findLetterKey(char letter) = 0;
  // Presses and releases a key with the modifiers held around it: modifiers down, key down, key
  // up, modifiers up. Nothing is left pressed afterwards.
  virtual void pressKey(Key key, Modifiers modifiers, KeyDestination destination) = 0;
  // Types text given as UTF-16 code units, in order, with no modifiers (a surrogate pair is one
  // character). One call carries the whole text so that an implementation can pace the
  // characters and put back whatever it changed (a remapped key) once, after the last one; it
  // returns when the text has been typed and the keyboard is as it was.
  virtual void typeText(std::u16string_view units, KeyDestination destination) = 0;

  // Seconds since boot, monotonic. The default reads the steady clock.
  virtual double uptime();
  // Blocks the calling thread for a pause between events. The default sleeps.
  virtual void pause(double seconds);
};

}  // namespace orvelle::window_helper
