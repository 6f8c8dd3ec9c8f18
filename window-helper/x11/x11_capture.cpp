// Pictures: a display is the root window cut to its monitor, a window is its frame's Composite
// pixmap cut to the client, both read through MIT-SHM into a segment kept between captures, or
// with plain image reads where the server cannot share memory with this client.

#include <xcb/composite.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <cmath>

#include "capture_delivery.h"
#include "x11_cursor.h"
#include "x11_desktop_impl.h"

namespace orvelle::window_helper::x11 {
namespace {

// Takes one picture of a display or a window and hands it on. capture() serialises callers and
// picks captureDisplay or captureWindow, which work out a rectangle in pixels and pass it to
// readPixels; that in turn chooses readShared or readPlain. The reader that succeeds points
// captured_ and the ImageView at the same bytes, which stay owned by the desktop object and are
// replaced by the next read. Failures travel back as text in an optional, where empty means
// success.
constexpr std::size_t kBytesPerPixel = 4;

}  // namespace

// Climbs the window tree one round trip at a time until the parent is the root. A window that sits
// directly under the root is its own top level and comes back unchanged. When a query fails, error
// holds the server's answer; when the climb runs out of steps, the result is empty and error may
// be too.
std::optional<xcb_window_t> TopLevelOf(xcb_connection_t* connection, xcb_window_t window,
                                       xcb_window_t root, Reply<xcb_generic_error_t>& error) {
  // The tree can be rearranged between two queries, so the climb is bounded rather than trusted to
  // end.
  for (int depth = 0; depth < 32; ++depth) {
    auto tree = Await(connection, xcb_query_tree_reply, xcb_query_tree(connection, window), &error);
    if (!tree) return std::nullopt;
    if (tree->parent == root || tree->parent == XCB_WINDOW_NONE) return window;
    window = tree->parent;
  }
  return std::nullopt;
}

// One point is one pixel here, which is why captureDisplay uses the source's frame as pixel
// coordinates without scaling.
float X11Desktop::pointPixelScale(const CaptureSource&) { return 1; }

void X11Desktop::capture(const CaptureSource& source, const CaptureConfiguration& configuration,
                         CaptureCompletion done) {
  // Held until the completion returns: the picture lives in segment_, plainImage_ or scaled_.
  std::lock_guard captureLock(captureMutex_);
  ImageView image;
  std::optional<std::string> error;
  {
    // Taken after captureMutex_ and released before delivery, so look() can use the connection
    // while a picture is still being delivered.
    std::lock_guard lock(mutex_);
    if (!connected()) {
      error = unavailable();
    } else if (source.kind == CaptureSource::Kind::kDisplay) {
      error = captureDisplay(source, configuration.showsCursor, image);
    } else {
      error = captureWindow(source.id, image);
    }
  }
  // Reached on failure as well, with the image left as it was initialised, so the outcome goes
  // through the same path either way.
  DeliverCapture(image, std::move(error), configuration, scaled_, done);
}

std::optional<std::string> X11Desktop::captureDisplay(const CaptureSource& source, bool showsCursor,
                                                      ImageView& image) {
  const int x = static_cast<int>(std::lround(source.frame.x));
  const int y = static_cast<int>(std::lround(source.frame.y));
  const int width = static_cast<int>(std::lround(source.frame.width));
  const int height = static_cast<int>(std::lround(source.frame.height));
  std::optional<xcb_xfixes_get_cursor_image_cookie_t> cursorCookie;
  // Asked ahead of the pixels and collected after them, so the pointer costs no separate wait.
  if (showsCursor && extensions_.xfixes) {
    cursorCookie = xcb_xfixes_get_cursor_image(connection_);
  }
  std::optional<std::string> error = readPixels(root_, x, y, width, height, image);
  // The reply is collected even if the pixels failed, or it would stay queued on the connection. A
  // missing cursor only leaves the pointer out of the picture.
  if (cursorCookie) {
    auto cursor = Await(connection_, xcb_xfixes_get_cursor_image_reply, *cursorCookie);
    if (cursor && !error) {
      const CursorImage drawn{cursor->x,
                              cursor->y,
                              cursor->xhot,
                              cursor->yhot,
                              cursor->width,
                              cursor->height,
                              xcb_xfixes_get_cursor_image_cursor_image(cursor.get())};
      // Cursor positions are in root coordinates, hence the area's origin: on a monitor starting
      // at x 1920, a pointer at 2000 belongs 80 pixels from the left edge.
      DrawCursor(drawn, captured_, image.width, image.height, image.stride, x, y);
    }
  }
  return error;
}

std::optional<std::string> X11Desktop::captureWindow(xcb_window_t window, ImageView& image) {
  // The three requests go out together before the first wait, and their replies are all taken
  // before any is tested, so an early return leaves none behind.
  const auto attributesCookie = xcb_get_window_attributes(connection_, window);
  const auto geometryCookie = xcb_get_geometry(connection_, window);
  const auto originCookie = xcb_translate_coordinates(connection_, window, root_, 0, 0);
  Reply<xcb_generic_error_t> error;
  const std::optional<xcb_window_t> frame = TopLevelOf(connection_, window, root_, error);
  auto attributes = Await(connection_, xcb_get_window_attributes_reply, attributesCookie);
  auto geometry = Await(connection_, xcb_get_geometry_reply, geometryCookie);
  auto origin = Await(connection_, xcb_translate_coordinates_reply, originCookie);
  if (!frame || !attributes || !geometry || !origin) {
    return DescribeXError("find the window", error.get());
  }
  // A client being minimised is unmapped at once while its frame may still be shown (shrinking).
  if (attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
    return "The window is not on screen (minimised, or on another desktop).";
  }

  // Only root's children are redirected, so the frame has a pixmap and the client has none. It is
  // named afresh for every capture: a resize replaces the pixmap.
  const auto frameCookie = xcb_get_geometry(connection_, *frame);
  const xcb_pixmap_t pixmap = xcb_generate_id(connection_);
  const auto nameCookie = xcb_composite_name_window_pixmap_checked(connection_, *frame, pixmap);
  auto frameGeometry = Await(connection_, xcb_get_geometry_reply, frameCookie, &error);
  if (!frameGeometry) {
    // A checked request keeps its result until someone asks for it; this path never will.
    xcb_discard_reply(connection_, nameCookie.sequence);
    return DescribeXError("find the window", error.get());
  }
  error.reset(xcb_request_check(connection_, nameCookie));
  if (error) {
    // The frame was unmapped meanwhile: an unmapped window has no pixmap.
    return DescribeXError("read the window's contents", error.get());
  }
  // The pixmap starts at the frame's outer border corner, which is where get_geometry puts it.
  const int pixmapWidth = frameGeometry->width + 2 * frameGeometry->border_width;
  const int pixmapHeight = frameGeometry->height + 2 * frameGeometry->border_width;
  // Both positions are relative to the root, so their difference is the client's place inside the
  // pixmap: a client at 104,74 in a borderless frame at 100,50 starts at 4,24.
  const int left = std::max(0, origin->dst_x - frameGeometry->x);
  const int top = std::max(0, origin->dst_y - frameGeometry->y);
  // Reading beyond a drawable's edge is an X error, so the size is cut to what the pixmap holds. A
  // frame shrunk to a 24-pixel title bar with top at 24 leaves height 0, which readPixels reports
  // as empty.
  const int width = std::min<int>(geometry->width, pixmapWidth - left);
  const int height = std::min<int>(geometry->height, pixmapHeight - top);
  std::optional<std::string> failure = readPixels(pixmap, left, top, width, height, image);
  // The pixels have been copied out by now, so the name is released whether or not the read
  // worked. No reply follows, so the flush is what sends it.
  xcb_free_pixmap(connection_, pixmap);
  xcb_flush(connection_);
  return failure;
}

std::optional<std::string> X11Desktop::readPixels(xcb_drawable_t drawable, int x, int y, int width,
                                                  int height, ImageView& image) {
  // Also keeps negative sizes from wrapping to huge ones in the unsigned arithmetic below.
  if (width <= 0 || height <= 0) return "The captured area is empty.";
  // Cleared first because it may point into the plain image released next.
  captured_ = nullptr;
  plainImage_.reset();
  if (extensions_.shm && !sharedMemoryRefused_) {
    // Widened before multiplying; 1920 by 1080 needs 8,294,400 bytes.
    const std::size_t size = static_cast<std::size_t>(width) * height * kBytesPerPixel;
    if (!segment_.reserve(connection_, size)) {
      return readShared(drawable, x, y, width, height, image);
    }
    // Remembered so that later captures go straight to readPlain. Only a failed reservation leads
    // there: an error from readShared is returned as it is.
    sharedMemoryRefused_ = true;
  }
  return readPlain(drawable, x, y, width, height, image);
}

// Needs a segment already reserved for this size. The server writes the pixels there, and the
// reply carries only their size and depth.
std::optional<std::string> X11Desktop::readShared(xcb_drawable_t drawable, int x, int y, int width,
                                                  int height, ImageView& image) {
  const std::size_t size = static_cast<std::size_t>(width) * height * kBytesPerPixel;
  Reply<xcb_generic_error_t> error;
  auto reply = Await(connection_, xcb_shm_get_image_reply,
                     xcb_shm_get_image(connection_, drawable, x, y, width, height, ~0u,
                                       XCB_IMAGE_FORMAT_Z_PIXMAP, segment_.id(), 0),
                     &error);
  if (!reply) return DescribeXError("read the screen", error.get());
  // 24- and 32-bit depths come as 32 bits per pixel; anything else is not BGRX.
  if (reply->size != size || (reply->depth != 24 && reply->depth != 32)) {
    return "The X server's pixel format is not supported.";
  }
  // Set only once the format is accepted, so after a failure captured_ stays null.
  captured_ = segment_.data();
  image = ImageView{captured_, width, height, static_cast<std::size_t>(width) * kBytesPerPixel};
  return std::nullopt;
}

std::optional<std::string> X11Desktop::readPlain(xcb_drawable_t drawable, int x, int y, int width,
                                                 int height, ImageView& image) {
  const std::size_t size = static_cast<std::size_t>(width) * height * kBytesPerPixel;
  Reply<xcb_generic_error_t> error;
  auto reply = Await(
      connection_, xcb_get_image_reply,
      xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, x, y, width, height, ~0u),
      &error);
  if (!reply) return DescribeXError("read the screen", error.get());
  // A 16-bit screen sends two bytes per pixel, so 100 by 100 gives 20,000 bytes instead of 40,000
  // and is refused.
  if (static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) != size ||
      (reply->depth != 24 && reply->depth != 32)) {
    return "The X server's pixel format is not supported.";
  }
  // The pixels lie inside the reply, so it must outlive this call; otherwise captured_ would
  // dangle on return.
  plainImage_ = std::move(reply);
  captured_ = xcb_get_image_data(plainImage_.get());
  image = ImageView{captured_, width, height, static_cast<std::size_t>(width) * kBytesPerPixel};
  return std::nullopt;
}

}  // namespace orvelle::window_helper::x11
