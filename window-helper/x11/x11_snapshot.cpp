// Content snapshots: the active RandR monitors as displays, the window manager's on-screen client
// windows front to back.

#include <xcb/randr.h>

#include "x11_desktop_impl.h"

namespace orvelle::window_helper::x11 {

void X11Desktop::requestContent(ContentCompletion done) {
  ContentDelivery delivery;
  {
    std::lock_guard lock(mutex_);
    delivery = takeSnapshot();
  }
  done(std::move(delivery));
}

std::optional<SourceLook> X11Desktop::requestContentAndLook(ContentCompletion done,
                                                            const CaptureSource& source,
                                                            bool withPointer) {
  ContentDelivery delivery;
  std::optional<SourceLook> look;
  {
    std::lock_guard lock(mutex_);
    // The look's questions go first and its answers come back among the snapshot's.
    const LookRequests requests = askLook(source, withPointer);
    delivery = takeSnapshot();
    look = answerLook(requests);
  }
  done(std::move(delivery));
  return look;
}

ContentDelivery X11Desktop::takeSnapshot() {
  ContentDelivery delivery;
  if (!connected()) {
    delivery.error = unavailable();
  } else if (!extensions_.randr) {
    delivery.error = "The X server does not report its monitors (RandR 1.5 is missing).";
  } else {
    // Sent first so that its reply travels while the windows are read.
    const auto monitorsCookie = xcb_randr_get_monitors(connection_, root_, true);
    const std::vector<ClientWindow> clients = readClientWindows(ClientDetail::kFull);
    Reply<xcb_generic_error_t> error;
    auto monitors = Await(connection_, xcb_randr_get_monitors_reply, monitorsCookie, &error);
    if (!monitors) {
      delivery.error = DescribeXError("list its monitors", error.get());
    } else {
      Content content;
      for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem > 0;
           xcb_randr_monitor_info_next(&it)) {
        // The monitor's name atom: stable while the server runs, and what the display tool
        // names the same monitor by.
        content.displays.push_back(
            {it.data->name, Rect{double(it.data->x), double(it.data->y), double(it.data->width),
                                 double(it.data->height)}});
      }
      for (const ClientWindow& client : clients) {
        if (!client.onScreen || client.desktop || !client.frame) continue;
        WindowInfo window;
        window.id = client.id;
        window.layer = client.layer;
        window.frame = *client.frame;
        window.title = client.title;
        if (client.pid) window.owner = OwningApplication{*client.pid, client.applicationName};
        content.windows.push_back(std::move(window));
      }
      delivery.content = std::move(content);
    }
  }
  return delivery;
}

std::vector<ListedWindow> X11Desktop::onScreenWindows() {
  std::lock_guard lock(mutex_);
  std::vector<ListedWindow> listed;
  for (const ClientWindow& client : readClientWindows(ClientDetail::kGeometry)) {
    if ((client.onScreen || client.shaded) && !client.desktop)
      listed.push_back({client.id, client.layer, client.outerFrame, client.frame});
  }
  return listed;
}

}  // namespace orvelle::window_helper::x11
