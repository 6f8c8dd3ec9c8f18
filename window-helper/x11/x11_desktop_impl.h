#pragma once
// The X11 desktop's class, shared by the files that implement it: x11_desktop.cpp (connection,
// permissions), x11_snapshot.cpp and x11_clients.cpp (displays and windows), x11_capture.cpp
// (pictures), and the input files (pointer, keyboard, focus). X11 headers: include
// only in x11/.

#include <X11/Xlib.h>
#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop.h"
#include "x11/client_list.h"
#include "x11/reply.h"
#include "x11_shm.h"

namespace orvelle::window_helper::x11 {

// The shared X11 library's holders, used throughout the desktop's files.
using orvelle::x11::Await;
using orvelle::x11::DescribeXError;
using orvelle::x11::Reply;

// Atoms interned once when connecting.
struct Atoms {
  xcb_atom_t utf8String = XCB_ATOM_NONE;
  xcb_atom_t netClientListStacking = XCB_ATOM_NONE;
  xcb_atom_t netActiveWindow = XCB_ATOM_NONE;
  xcb_atom_t netWmPid = XCB_ATOM_NONE;
  xcb_atom_t netWmName = XCB_ATOM_NONE;
  xcb_atom_t netWmWindowType = XCB_ATOM_NONE;
  xcb_atom_t netWmState = XCB_ATOM_NONE;
  xcb_atom_t netWmStateHidden = XCB_ATOM_NONE;
  xcb_atom_t netWmStateShaded = XCB_ATOM_NONE;
  xcb_atom_t netFrameExtents = XCB_ATOM_NONE;
  // Window types, in the order of the layer table in x11_clients.cpp.
  xcb_atom_t typeNormal = XCB_ATOM_NONE;
  xcb_atom_t typeDialog = XCB_ATOM_NONE;
  xcb_atom_t typeDesktop = XCB_ATOM_NONE;
  xcb_atom_t typeDock = XCB_ATOM_NONE;
  xcb_atom_t typeToolbar = XCB_ATOM_NONE;
  xcb_atom_t typeMenu = XCB_ATOM_NONE;
  xcb_atom_t typeUtility = XCB_ATOM_NONE;
  xcb_atom_t typeSplash = XCB_ATOM_NONE;
  xcb_atom_t typeDropdownMenu = XCB_ATOM_NONE;
  xcb_atom_t typePopupMenu = XCB_ATOM_NONE;
  xcb_atom_t typeTooltip = XCB_ATOM_NONE;
  xcb_atom_t typeNotification = XCB_ATOM_NONE;
  xcb_atom_t typeCombo = XCB_ATOM_NONE;
  xcb_atom_t typeDnd = XCB_ATOM_NONE;
};

// Which optional extensions the server has (and this client announced its version to).
struct Extensions {
  bool randr = false;      // 1.5: monitors
  bool shm = false;        // MIT-SHM 1.2 on a local socket: captures without copies
  bool composite = false;  // 0.2: window pixmaps
  bool xfixes = false;     // 4: cursor image
  bool res = false;        // X-Resource 1.2: client process ids
  bool xtest = false;      // input
  // Damage, through Xlib: Xlib owns the event queue and only converts the events of extensions
  // whose Xlib library has registered them. The first event code, or -1 without the extension.
  int damageEventBase = -1;
};

// A managed client window as the window manager lists it (_NET_CLIENT_LIST_STACKING).
struct ClientWindow {
  xcb_window_t id = XCB_WINDOW_NONE;
  bool onScreen = false;  // mapped (viewable), not hidden (minimised) and not shaded
  // Shown as its title bar only (_NET_WM_STATE_SHADED): nothing of it can be watched, as of a
  // minimised window, but its title bar covers what lies below.
  bool shaded = false;
  bool desktop = false;  // a desktop window (_NET_WM_WINDOW_TYPE_DESKTOP)
  int layer = 0;
  std::optional<Rect> frame;  // the client window's own area in root coordinates
  // The area with the window manager's decorations (_NET_FRAME_EXTENTS) around it; the same as
  // `frame` when the window manager tells none.
  std::optional<Rect> outerFrame;
  // Read only when asked for (ClientDetail::kFull).
  std::optional<std::string> title;
  std::optional<std::int32_t> pid;
  std::optional<std::string> applicationName;
};

enum class ClientDetail { kGeometry, kFull };

// Walks up from a client window to its ancestor that is a child of the root: the window
// manager's frame (or the client itself when it is not reparented).
std::optional<xcb_window_t> TopLevelOf(xcb_connection_t* connection, xcb_window_t window,
                                       xcb_window_t root, Reply<xcb_generic_error_t>& error);

class X11Desktop final : public Desktop {
 public:
  explicit X11Desktop(const std::string& displayName);
  ~X11Desktop() override;
  X11Desktop(const X11Desktop&) = delete;
  X11Desktop& operator=(const X11Desktop&) = delete;

  // --- x11_desktop.cpp ---
  bool screenRecordingAllowed() override;
  bool accessibilityTrusted() override;
  void requestPermissions() override;

  // --- x11_snapshot.cpp ---
  void requestContent(ContentCompletion done) override;
  std::optional<SourceLook> requestContentAndLook(ContentCompletion done,
                                                  const CaptureSource& source,
                                                  bool withPointer) override;
  std::vector<ListedWindow> onScreenWindows() override;

  // --- x11_capture.cpp ---
  float pointPixelScale(const CaptureSource& source) override;
  void capture(const CaptureSource& source, const CaptureConfiguration& configuration,
               CaptureCompletion done) override;

  // --- x11_changes.cpp ---
  std::optional<SourceLook> look(const CaptureSource& source, bool withPointer) override;

  // --- input files ---
  std::optional<std::int32_t> frontmostApplication() override;
  void activateApplication(std::int32_t pid) override;
  std::vector<ApplicationWindow> applicationWindows(std::int32_t pid) override;
  void raiseAndFocusWindow(std::int32_t pid, std::uint64_t window) override;
  std::optional<std::uint64_t> focusedWindow(std::int32_t pid) override;
  bool declinesFocus(std::uint64_t window) override;
  void postMouse(MouseEvent event, Point at) override;
  void postScroll(Point at, int lines) override;
  std::optional<LayoutKey> findLetterKey(char letter) override;
  void pressKey(Key key, Modifiers modifiers, KeyDestination destination) override;
  void typeText(std::u16string_view units, KeyDestination destination) override;

 private:
  // Opened, and not broken since (the X server may go away while the helper runs).
  bool connected() const {
    return connection_ != nullptr && xcb_connection_has_error(connection_) == 0;
  }
  // The failure text of an operation without a connected display.
  std::string unavailable() const;

  // --- x11_clients.cpp --- (callers hold mutex_)
  // The managed client windows, front to back (the reverse of the X stacking list), all of them,
  // on screen or not. One round trip while the list and the windows' properties stay as they
  // were, else two.
  std::vector<ClientWindow> readClientWindows(ClientDetail detail);
  // The stacking list, each window's origin, and what is not kept of the windows (read, and kept).
  std::vector<orvelle::x11::ListedClient> readClientList();
  // Sends the reads of a client window of which nothing is kept, after selecting its changes (so
  // that none after the reads goes unnoticed); collectWindow keeps the replies.
  struct WindowReads;
  WindowReads askWindow(xcb_window_t window);
  void collectWindow(const WindowReads& reads);
  // Tells the look of a structure notice of its frame taken here.
  void noticeTaken(xcb_window_t window, bool structure);
  // Forgets what is kept of every window that changed since it was read; returns those windows.
  std::vector<xcb_window_t> forgetChangedWindows();
  // Stops keeping a window and watching it.
  void dropWindow(xcb_window_t window);
  // The events this client selects on a window: the changes of a client window that is kept, the
  // structure changes of the tracked window frame.
  void selectEvents(xcb_window_t window);
  // The process of a client window: _NET_WM_PID, else the X-Resource extension's answer for the
  // client that made it (local clients only).
  std::optional<std::int32_t> windowProcess(xcb_window_t window);

  // --- x11_capture.cpp --- (callers hold mutex_)
  std::optional<std::string> captureDisplay(const CaptureSource& source, bool showsCursor,
                                            ImageView& image);
  std::optional<std::string> captureWindow(xcb_window_t window, ImageView& image);
  // Reads an area of a drawable into segment_, or with a plain image read when the server has no
  // shared memory for this client; sets captured_.
  std::optional<std::string> readPixels(xcb_drawable_t drawable, int x, int y, int width,
                                        int height, ImageView& image);
  std::optional<std::string> readShared(xcb_drawable_t drawable, int x, int y, int width,
                                        int height, ImageView& image);
  std::optional<std::string> readPlain(xcb_drawable_t drawable, int x, int y, int width, int height,
                                       ImageView& image);

  // --- x11_snapshot.cpp --- (callers hold mutex_)
  ContentDelivery takeSnapshot();

  // --- x11_changes.cpp --- (callers hold mutex_)
  // The look in two halves, so that its questions can travel with others: askLook sends them
  // (tracking the source first when it is new), answerLook reads the answers and the notices.
  struct LookRequests {
    bool asked = false;  // false: nothing to look at (the answer is none)
    bool withPointer = false;
    std::optional<xcb_xfixes_get_cursor_image_cookie_t> cursor;
    xcb_get_window_attributes_cookie_t attributes{};
  };
  LookRequests askLook(const CaptureSource& source, bool withPointer);
  std::optional<SourceLook> answerLook(const LookRequests& requests);
  // Starts watching the drawable that shows the source: false when it cannot be found.
  bool track(const CaptureSource& source);
  void stopTracking();
  // Takes the queued notices of changes to the drawable watched; true when there was one.
  struct Tracking;
  bool takeChangeNotices(Tracking& tracking);

  // --- x11_focus.cpp --- (callers hold mutex_)
  // The window that _NET_ACTIVE_WINDOW names; none when there is none.
  std::optional<xcb_window_t> activeWindow();
  // Whether the input focus is the window or inside it (toolkits focus a child of their own).
  bool focusIsIn(xcb_window_t window);
  // Asks the window manager to activate the client window, and raises it.
  void requestActivation(xcb_window_t window);
  // A current server timestamp, which window managers want with activation requests.
  xcb_timestamp_t serverTime();

  // --- x11_keyboard.cpp --- (callers hold mutex_)
  // The root property that lists the keycodes mapped for typing. Its first use puts back what an
  // earlier helper left mapped.
  xcb_atom_t typingMarker();
  // Drops the notices of keymap changes, which reach every client and which nothing here reads.
  void dropMappingNotices();

  // Serialises every use of the connection: the logic calls in from its reader and main threads.
  std::mutex mutex_;
  Display* display_ = nullptr;
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  Atoms atoms_;
  Extensions extensions_;
  // The client windows last read, asked about again together with the list.
  std::vector<xcb_window_t> lastClients_;
  // What was last read of each client window but its origin: attributes, geometry, the replies in
  // the order of readClientWindows' queries, and the X-Resource answer for its process. An entry
  // holds while no notice of a change to the window (its properties, size, mapping, destruction)
  // has come: each snapshot then costs one request a window, where reading it all again cost
  // about four times as long (the server writes each reply on its own, some 4 us a request).
  struct KeptWindow {
    Reply<xcb_get_window_attributes_reply_t> attributes;  // empty: gone when read
    Reply<xcb_get_geometry_reply_t> geometry;
    std::vector<Reply<xcb_get_property_reply_t>> properties;
    Reply<xcb_res_query_client_ids_reply_t> clientIds;
    bool current = true;  // false once the look took a notice of a change to it
  };
  std::map<xcb_window_t, KeptWindow> keptWindows_;

  // Captures land here and stay until the next capture; held from a capture's start until its
  // completion (which encodes the picture) returns.
  std::mutex captureMutex_;
  ShmSegment segment_;
  // Set once the server refuses the shared memory (it cannot map what this process made, as from
  // another container): every later capture is a plain image read, slower but working.
  bool sharedMemoryRefused_ = false;
  // The last plain image read, whose data the picture points into.
  Reply<xcb_get_image_reply_t> plainImage_;
  // The pixels of the last capture before scaling (in segment_ or plainImage_).
  std::uint8_t* captured_ = nullptr;
  std::vector<std::uint8_t> scaled_;

  // What Look watches: the source last looked at, with a Damage object on the drawable that shows
  // it (the root for a display, the window manager's frame for a window; a window's damage lives
  // on the frame's Composite pixmap and follows it when a resize replaces the pixmap).
  struct Tracking {
    CaptureSource::Kind kind = CaptureSource::Kind::kDisplay;
    std::uint32_t id = 0;
    xcb_window_t drawable = XCB_WINDOW_NONE;
    XID damage = 0;
    bool noticed = false;  // a structure notice of the drawable was taken with a kept window's
  };
  std::optional<Tracking> tracking_;
  std::uint64_t changes_ = 0;  // SourceLook::changes

  // --- input state (the input files add theirs below) ---
  xcb_window_t timeWindow_ = XCB_WINDOW_NONE;  // x11_focus.cpp: its property changes tell the time
  xcb_atom_t typingMarker_ = XCB_ATOM_NONE;    // x11_keyboard.cpp
  bool leftoverKeycodesReset_ = false;         // x11_keyboard.cpp
};

}  // namespace orvelle::window_helper::x11
