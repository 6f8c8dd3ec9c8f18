/*
 * Reads, owns and watches the clipboard through a Wayland data control device. The listeners near
 * the top turn protocol events into calls on DataControl, which gathers each offer's types and
 * keeps only the offer that is the current selection. These events arrive only while the
 * connection is dispatched or makes a round trip, so the selection and the change count are as
 * fresh as the last of those. Receiving pulls bytes from the current offer through a pipe; serving
 * does the reverse, writing to descriptors that other clients hand over.
 */
#include "data_control.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace orvelle::display_tool::wayland {
namespace {

using Clock = std::chrono::steady_clock;
// Bounds a whole transfer, not each wait, so an owner that trickles bytes cannot stretch it.
constexpr auto kReadLimit = std::chrono::seconds(5);

void OnOfferType(void* data, zwlr_data_control_offer_v1* offer, const char* type) {
  static_cast<DataControl*>(data)->addType(offer, type);
}
const zwlr_data_control_offer_v1_listener kOfferListener = {OnOfferType};

void OnDataOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  static_cast<DataControl*>(data)->addOffer(offer);
}
void OnSelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  static_cast<DataControl*>(data)->select(offer);
}
void OnFinished(void*, zwlr_data_control_device_v1*) {}
void OnPrimarySelection(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}
const zwlr_data_control_device_v1_listener kDeviceListener = {OnDataOffer, OnSelection, OnFinished,
                                                              OnPrimarySelection};

// What an owner serves, and whether another client has taken the clipboard.
struct Serving {
  // Borrowed from the caller of serve, whose data must stay unchanged while requests are answered.
  const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>* data = nullptr;
  bool cancelled = false;
};

// Runs inside the dispatch loop of serve, so other events wait until this write is over. The first
// entry with the name is used; for an unknown type the descriptor is closed with nothing written,
// and the reader sees an empty result.
void OnSend(void* data, zwlr_data_control_source_v1*, const char* type, std::int32_t fd) {
  const auto& serving = *static_cast<Serving*>(data);
  for (const auto& [name, bytes] : *serving.data) {
    if (name != type) continue;
    // Written whole while the reader takes it; a reader that goes away ends the write (SIGPIPE
    // is ignored in the owner process).
    std::size_t done = 0;
    // A pipe may take only part: if 60 of 100 bytes went, the next write starts at byte 60 with 40
    // left. An interrupted write is tried again.
    while (done < bytes.size()) {
      const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && errno != EINTR) {
        break;
      }
    }
    break;
  }
  close(fd);
}
void OnCancelled(void* data, zwlr_data_control_source_v1*) {
  static_cast<Serving*>(data)->cancelled = true;
}
const zwlr_data_control_source_v1_listener kSourceListener = {OnSend, OnCancelled};

}  // namespace

std::unique_ptr<DataControl> DataControl::open() {
  auto connection =
      orvelle::wayland::Connection::open(orvelle::wayland::Connection::Outputs::kLeftOut);
  if (!connection || connection->seat() == nullptr) return nullptr;
  std::unique_ptr<DataControl> control(new DataControl);
  control->manager_ = static_cast<zwlr_data_control_manager_v1*>(
      connection->bind(zwlr_data_control_manager_v1_interface, 1));
  if (control->manager_ == nullptr) return nullptr;
  control->device_ =
      zwlr_data_control_manager_v1_get_data_device(control->manager_, connection->seat());
  // Attached before the round trip below, or the first selection would go unheard.
  zwlr_data_control_device_v1_add_listener(control->device_, &kDeviceListener, control.get());
  control->connection_ = std::move(connection);
  // The device announces the current selection at once.
  if (!control->connection_->roundtrip()) return nullptr;
  return control;
}

// The body runs before the members are destroyed, so connection_ is still open while these objects
// are given up.
DataControl::~DataControl() {
  for (auto& offer : offers_) zwlr_data_control_offer_v1_destroy(offer->offer);
  if (device_ != nullptr) zwlr_data_control_device_v1_destroy(device_);
  if (manager_ != nullptr) zwlr_data_control_manager_v1_destroy(manager_);
}

void DataControl::addOffer(zwlr_data_control_offer_v1* offer) {
  auto entry = std::make_unique<Offer>();
  entry->offer = offer;
  // The types are announced in events that follow the offer itself, so the listener has to be in
  // place before this handler returns.
  zwlr_data_control_offer_v1_add_listener(offer, &kOfferListener, this);
  offers_.push_back(std::move(entry));
}

void DataControl::addType(zwlr_data_control_offer_v1* offer, const char* type) {
  for (auto& entry : offers_) {
    if (entry->offer == offer) entry->types.emplace_back(type);
  }
}

// The first announcement only states what was there already: that one and two later copies leave
// changes_ at 2. A null offer means an empty clipboard; it matches no entry, so all offers are
// destroyed.
void DataControl::select(zwlr_data_control_offer_v1* offer) {
  if (announced_) ++changes_;
  announced_ = true;
  // Offers that are not the selection any more are finished with.
  std::erase_if(offers_, [&](const std::unique_ptr<Offer>& entry) {
    if (entry->offer == offer) return false;
    zwlr_data_control_offer_v1_destroy(entry->offer);
    return true;
  });
  selection_ = offers_.empty() ? nullptr : offers_.front().get();
}

std::optional<std::vector<std::uint8_t>> DataControl::receive(const std::string& type,
                                                              std::size_t maxBytes) {
  if (selection_ == nullptr) return std::nullopt;
  int pipe[2];
  if (pipe2(pipe, O_CLOEXEC) != 0) return std::nullopt;
  zwlr_data_control_offer_v1_receive(selection_->offer, type.c_str(), pipe[1]);
  // The request carries its own duplicate of the write end. While this copy stayed open, the read
  // below would never see the end of the data.
  close(pipe[1]);
  if (wl_display_flush(connection_->display()) < 0) {
    close(pipe[0]);
    return std::nullopt;
  }
  std::vector<std::uint8_t> data;
  const auto deadline = Clock::now() + kReadLimit;
  bool ended = false;
  while (!ended && data.size() <= maxBytes) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd readable{pipe[0], POLLIN, 0};
    if (poll(&readable, 1, static_cast<int>(left)) <= 0) break;
    std::uint8_t chunk[65536];
    // One byte past the limit is allowed, to tell full from too long: with maxBytes 10, an 11th
    // byte stops the loop with 11 bytes, while exactly 10 are followed by a read of 0 that sets
    // ended.
    const std::size_t want = std::min(sizeof chunk, maxBytes + 1 - data.size());
    const ssize_t got = read(pipe[0], chunk, want);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ended = got == 0;
      break;
    }
    data.insert(data.end(), chunk, chunk + got);
  }
  close(pipe[0]);
  // Cut short by the limit: what came is still what the owner offered, and the caller sees the
  // length. Cut short by time or an error: nothing.
  if (!ended && data.size() <= maxBytes) return std::nullopt;
  return data;
}

void DataControl::serve(const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& data,
                        const std::function<void()>& ready) {
  Serving serving{&data, false};
  zwlr_data_control_source_v1* source = zwlr_data_control_manager_v1_create_data_source(manager_);
  zwlr_data_control_source_v1_add_listener(source, &kSourceListener, &serving);
  for (const auto& entry : data) zwlr_data_control_source_v1_offer(source, entry.first.c_str());
  zwlr_data_control_device_v1_set_selection(device_, source);
  // Once this returns, the compositor has handled the selection request, so a paste that follows
  // ready() finds the new owner.
  if (!connection_->roundtrip()) return;
  ready();
  // OnSend and OnCancelled run inside this call; the body has nothing left to do.
  while (!serving.cancelled && wl_display_dispatch(connection_->display()) >= 0) {
  }
  zwlr_data_control_source_v1_destroy(source);
  wl_display_flush(connection_->display());
}

void DataControl::watch(const std::function<void()>& changed) {
  std::uint64_t seen = changes_;
  while (wl_display_dispatch(connection_->display()) >= 0) {
    // One dispatch can handle several events, so two changes that arrive together give a single
    // call.
    if (changes_ != seen) {
      seen = changes_;
      changed();
    }
  }
}

}  // namespace orvelle::display_tool::wayland
