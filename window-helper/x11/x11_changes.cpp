// Whether a source changed since it was last looked at: X Damage on the drawable that shows it,
// the pointer's position and image serial from XFixes, and the frame's structure events for a
// window (unmapped, moved, resized, destroyed).

#include <X11/extensions/Xdamage.h>
#include <xcb/xfixes.h>

#include <utility>

#include "x11_desktop_impl.h"

namespace orvelle::window_helper::x11 {

std::optional<SourceLook> X11Desktop::look(const CaptureSource& source, bool withPointer) {
  std::lock_guard lock(mutex_);
  const LookRequests requests = askLook(source, withPointer);
  return answerLook(requests);
}

X11Desktop::LookRequests X11Desktop::askLook(const CaptureSource& source, bool withPointer) {
  LookRequests requests;
  if (!connected() || extensions_.damageEventBase < 0 || (withPointer && !extensions_.xfixes)) {
    return requests;
  }
  if ((!tracking_ || tracking_->kind != source.kind || tracking_->id != source.id) &&
      !track(source)) {
    return requests;
  }
  // One round trip: once its answers are back, every notice the server sent before them is
  // queued (the server keeps events and replies in order).
  requests.asked = true;
  requests.withPointer = withPointer;
  if (withPointer) requests.cursor = xcb_xfixes_get_cursor_image(connection_);
  // A window's own map state: a minimised client is unmapped while its frame may still be shown.
  requests.attributes = xcb_get_window_attributes(
      connection_, source.kind == CaptureSource::Kind::kWindow ? source.id : root_);
  return requests;
}

std::optional<SourceLook> X11Desktop::answerLook(const LookRequests& requests) {
  if (!requests.asked) return std::nullopt;
  auto attributes = Await(connection_, xcb_get_window_attributes_reply, requests.attributes);
  std::optional<PointerLook> pointer;
  if (requests.cursor) {
    auto cursor = Await(connection_, xcb_xfixes_get_cursor_image_reply, *requests.cursor);
    if (cursor) pointer = PointerLook{true, cursor->x, cursor->y, cursor->cursor_serial};
  }
  if (!connected() || !tracking_ || !attributes ||
      attributes->map_state != XCB_MAP_STATE_VIEWABLE || (requests.withPointer && !pointer)) {
    // Gone or unmapped: nothing to watch until it is back, and then it starts afresh.
    stopTracking();
    return std::nullopt;
  }
  if (takeChangeNotices(*tracking_)) {
    ++changes_;
    // Empties the damage so that the next change is reported again. It reaches the server before
    // any capture that follows, so what changed until then is in that capture.
    XDamageSubtract(display_, tracking_->damage, XCB_NONE, XCB_NONE);
    XFlush(display_);
  }
  return SourceLook{changes_, pointer};
}

bool X11Desktop::track(const CaptureSource& source) {
  stopTracking();
  xcb_window_t drawable = root_;
  if (source.kind == CaptureSource::Kind::kWindow) {
    Reply<xcb_generic_error_t> error;
    const std::optional<xcb_window_t> frame = TopLevelOf(connection_, source.id, root_, error);
    if (!frame) return false;
    drawable = *frame;
  }
  // On a display that Xlib marked dead its request calls crash (they get no request buffer).
  if (!connected()) return false;
  tracking_ = Tracking{source.kind, source.id, drawable, 0};
  if (source.kind == CaptureSource::Kind::kWindow) selectEvents(drawable);
  tracking_->damage = XDamageCreate(display_, drawable, XDamageReportNonEmpty);
  XFlush(display_);
  ++changes_;
  return true;
}

void X11Desktop::stopTracking() {
  if (!tracking_) return;
  if (!connected()) {
    // The server and everything it held are gone; a dead display takes no requests.
    tracking_.reset();
    ++changes_;
    return;
  }
  // Either may refer to something already gone; Xlib's handler drops those errors.
  XDamageDestroy(display_, tracking_->damage);
  Tracking ended = *tracking_;
  tracking_.reset();
  if (ended.kind == CaptureSource::Kind::kWindow) selectEvents(ended.drawable);
  XFlush(display_);
  takeChangeNotices(ended);
  ++changes_;
}

bool X11Desktop::takeChangeNotices(Tracking& tracking) {
  bool changed = std::exchange(tracking.noticed, false);
  XEvent event;
  // Notices of Damage objects destroyed earlier are dropped with the others.
  while (XCheckTypedEvent(display_, extensions_.damageEventBase + XDamageNotify, &event)) {
    changed |= reinterpret_cast<const XDamageNotifyEvent&>(event).damage == tracking.damage;
  }
  if (tracking.kind == CaptureSource::Kind::kWindow) {
    bool taken = false;
    while (XCheckWindowEvent(display_, tracking.drawable,
                             StructureNotifyMask | SubstructureNotifyMask, &event)) {
      taken = true;
    }
    // A window without a frame is its own drawable: what the snapshot keeps of it is out of date.
    if (const auto kept = keptWindows_.find(tracking.drawable); taken && kept != keptWindows_.end())
      kept->second.current = false;
    changed |= taken;
  }
  return changed;
}

}  // namespace orvelle::window_helper::x11
