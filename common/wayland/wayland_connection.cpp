/*
 * Keeps a live record of what the compositor offers. open() connects, registers the Connection
 * itself as the registry listener's data and makes the round trips. While events are dispatched,
 * the C callbacks cast that data back: registry events go to addGlobal() and removeGlobal(),
 * output events write straight into the Output they were registered with. Entries therefore join
 * or leave globals_ and outputs_ only during a dispatch, such as the ones in roundtrip() and
 * dispatchUntil().
 */
#include "wayland/wayland_connection.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "xdg-output-unstable-v1-client-protocol.h"

namespace orvelle::wayland {
namespace {

void OnGlobal(void* data, wl_registry*, std::uint32_t name, const char* interface,
              std::uint32_t version) {
  static_cast<Connection*>(data)->addGlobal(name, interface, version);
}

void OnGlobalRemove(void* data, wl_registry*, std::uint32_t name) {
  static_cast<Connection*>(data)->removeGlobal(name);
}

const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

// wl_output: the pixel size and scale; its position is also in xdg-output, which wins.
void OnOutputGeometry(void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t,
                      std::int32_t, std::int32_t, const char*, const char*, std::int32_t) {
  auto* output = static_cast<Output*>(data);
  if (output->xdgOutput == nullptr) {
    output->x = x;
    output->y = y;
  }
}
void OnOutputMode(void* data, wl_output*, std::uint32_t flags, std::int32_t width,
                  std::int32_t height, std::int32_t) {
  if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
  auto* output = static_cast<Output*>(data);
  output->pixelWidth = width;
  output->pixelHeight = height;
}
// Ends a batch of output events, so mode and scale are both in by now, whichever came first. A
// 3840x2160 mode at scale 2 gives a logical size of 1920x1080.
void OnOutputDone(void* data, wl_output*) {
  auto* output = static_cast<Output*>(data);
  // Without xdg-output the logical size is the pixel size divided by the scale.
  if (output->xdgOutput == nullptr && output->scale > 0) {
    output->width = output->pixelWidth / output->scale;
    output->height = output->pixelHeight / output->scale;
  }
}
void OnOutputScale(void* data, wl_output*, std::int32_t factor) {
  static_cast<Output*>(data)->scale = factor > 0 ? factor : 1;
}
void OnOutputName(void* data, wl_output*, const char* name) {
  static_cast<Output*>(data)->name = name;
}
// Does nothing but must exist: libwayland aborts when an event arrives whose listener entry is
// null.
void OnOutputDescription(void*, wl_output*, const char*) {}

const wl_output_listener kOutputListener = {OnOutputGeometry, OnOutputMode, OnOutputDone,
                                            OnOutputScale,    OnOutputName, OnOutputDescription};

// Logical values are stored as sent, with no division by the scale. They can express fractional
// scaling: 2560x1440 at 1.25 arrives as 2048x1152, which the integer wl_output scale could not
// yield.
void OnLogicalPosition(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
  auto* output = static_cast<Output*>(data);
  output->x = x;
  output->y = y;
}
void OnLogicalSize(void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
  auto* output = static_cast<Output*>(data);
  output->width = width;
  output->height = height;
}
void OnXdgDone(void*, zxdg_output_v1*) {}
void OnXdgName(void* data, zxdg_output_v1*, const char* name) {
  static_cast<Output*>(data)->name = name;
}
void OnXdgDescription(void*, zxdg_output_v1*, const char*) {}

const zxdg_output_v1_listener kXdgOutputListener = {OnLogicalPosition, OnLogicalSize, OnXdgDone,
                                                    OnXdgName, OnXdgDescription};

}  // namespace

std::unique_ptr<Connection> Connection::open(Outputs outputs) {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  // wl_display_connect(nullptr) would fall back to the socket "wayland-0" when the variable is
  // unset, so that case has to be turned away first.
  if (name == nullptr || *name == '\0') return nullptr;
  std::unique_ptr<Connection> connection(new Connection);
  // Must be set before the first round trip, because addGlobal() reads it while the globals come
  // in.
  connection->withOutputs_ = outputs == Outputs::kDescribed;
  connection->display_ = wl_display_connect(nullptr);
  if (connection->display_ == nullptr) return nullptr;
  connection->registry_ = wl_display_get_registry(connection->display_);
  wl_registry_add_listener(connection->registry_, &kRegistryListener, connection.get());
  // The first round trip announces the globals (and binds the outputs), the second describes
  // the outputs.
  if (!connection->roundtrip()) return nullptr;
  if (!connection->withOutputs_) return connection;
  // Catches the outputs that were announced before the xdg-output manager; describeOutput() skips
  // those already described.
  for (auto& output : connection->outputs_) connection->describeOutput(*output);
  if (!connection->roundtrip()) return nullptr;
  return connection;
}

// Also cleans up when open() gives up halfway, hence the null checks. The proxies go before the
// display they belong to, and pointers obtained from display(), shm(), seat() or outputs() end
// here too.
Connection::~Connection() {
  if (display_ == nullptr) return;
  for (auto& output : outputs_) {
    if (output->xdgOutput != nullptr) zxdg_output_v1_destroy(output->xdgOutput);
    wl_output_destroy(output->output);
  }
  if (xdgOutputManager_ != nullptr) zxdg_output_manager_v1_destroy(xdgOutputManager_);
  if (seat_ != nullptr) wl_seat_destroy(seat_);
  if (shm_ != nullptr) wl_shm_destroy(shm_);
  if (registry_ != nullptr) wl_registry_destroy(registry_);
  wl_display_disconnect(display_);
}

void Connection::addGlobal(std::uint32_t name, const char* interface, std::uint32_t version) {
  // Recorded whatever the interface is and before the early return, so that has() and bind() also
  // find globals this class does not bind itself.
  globals_.push_back({name, interface, version});
  if (std::strcmp(interface, wl_shm_interface.name) == 0 && shm_ == nullptr) {
    shm_ = static_cast<wl_shm*>(wl_registry_bind(registry_, name, &wl_shm_interface, 1));
  } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && seat_ == nullptr) {
    // The first seat is the one input goes to and the clipboard belongs to.
    seat_ = static_cast<wl_seat*>(
        wl_registry_bind(registry_, name, &wl_seat_interface, std::min(version, 1u)));
  } else if (!withOutputs_) {
    return;
  } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0) {
    xdgOutputManager_ = static_cast<zxdg_output_manager_v1*>(wl_registry_bind(
        registry_, name, &zxdg_output_manager_v1_interface, std::min(version, 3u)));
  } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
    // Allocated on its own because its address becomes the listener's data: it must stay put when
    // outputs_ grows.
    auto output = std::make_unique<Output>();
    output->global = name;
    output->output = static_cast<wl_output*>(
        wl_registry_bind(registry_, name, &wl_output_interface, std::min(version, 4u)));
    wl_output_add_listener(output->output, &kOutputListener, output.get());
    // An output announced after the first round trip is described at once.
    if (xdgOutputManager_ != nullptr) describeOutput(*output);
    outputs_.push_back(std::move(output));
  }
}

void Connection::describeOutput(Output& output) {
  // Globals come in no fixed order, so both addGlobal() and open() call this. The check makes a
  // second call harmless and keeps an output from getting two xdg-output objects.
  if (output.xdgOutput != nullptr || xdgOutputManager_ == nullptr) return;
  output.xdgOutput = zxdg_output_manager_v1_get_xdg_output(xdgOutputManager_, output.output);
  zxdg_output_v1_add_listener(output.xdgOutput, &kXdgOutputListener, &output);
}

// The predicate destroys the proxies of the matching output before its entry is erased, the
// xdg-output ahead of the wl_output it describes. Names of other kinds of global match no output
// and only leave globals_.
void Connection::removeGlobal(std::uint32_t name) {
  std::erase_if(globals_, [&](const Global& global) { return global.name == name; });
  std::erase_if(outputs_, [&](const std::unique_ptr<Output>& output) {
    if (output->global != name) return false;
    if (output->xdgOutput != nullptr) zxdg_output_v1_destroy(output->xdgOutput);
    wl_output_destroy(output->output);
    return true;
  });
}

// The result points into outputs_ and dies when removeGlobal() drops that output, so don't keep it
// across a dispatch.
const Output* Connection::outputFor(const wl_output* wanted) const {
  for (const auto& output : outputs_) {
    if (output->output == wanted) return output.get();
  }
  return nullptr;
}

// Takes the first match in the order announced. Asking for more than the announced version would
// be a protocol error, hence the minimum: version 7 announced with a maxVersion of 5 binds 5. The
// proxy isn't stored here, so the caller destroys it, before the connection closes.
void* Connection::bind(const wl_interface& interface, std::uint32_t maxVersion) {
  for (const Global& global : globals_) {
    if (global.interface == interface.name) {
      return wl_registry_bind(registry_, global.name, &interface,
                              std::min(global.version, maxVersion));
    }
  }
  return nullptr;
}

bool Connection::has(const char* interface) const {
  return std::any_of(globals_.begin(), globals_.end(),
                     [&](const Global& global) { return global.interface == interface; });
}

// libwayland returns the number of events dispatched, so 0 is a success and only -1 a failure.
bool Connection::roundtrip() { return wl_display_roundtrip(display_) >= 0; }

// Each pass runs the handlers for queued events, tests `done` again and only then looks at the
// clock. Even with `seconds` at 0, events already queued are handled before it gives up.
bool Connection::dispatchUntil(const std::function<bool()>& done, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (wl_display_dispatch_pending(display_) < 0) return false;
    if (done()) return true;
    // Rounds down to whole milliseconds, so with less than one left the wait is over.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // The standard reading sequence: events that arrive between the check and the read are
    // not lost, and a partial read never blocks.
    while (wl_display_prepare_read(display_) != 0) {
      if (wl_display_dispatch_pending(display_) < 0) return false;
    }
    // EAGAIN means the socket is full: the rest stays buffered and the next pass flushes again.
    // Once prepare_read has succeeded, every way out must read or cancel, or other readers of the
    // display would block.
    if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(display_);
      return false;
    }
    pollfd readable{wl_display_get_fd(display_), POLLIN, 0};
    if (poll(&readable, 1, static_cast<int>(left.count())) > 0) {
      // Only queues the events; their handlers run in the dispatch at the top of the next pass.
      if (wl_display_read_events(display_) < 0) return false;
    } else {
      // Reached on a timeout or an interrupted poll; the next pass works out the time left afresh.
      wl_display_cancel_read(display_);
    }
  }
  return true;
}

// Reads the error libwayland has stored and does no I/O, so a break shows only after some other
// call has run into it.
bool Connection::connected() const { return wl_display_get_error(display_) == 0; }

}  // namespace orvelle::wayland
