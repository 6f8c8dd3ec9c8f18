// The clipboard through data control: read without a window or focus, written by a small owner
// process that serves the data until another client takes the clipboard, and counted by an
// observer process that outlives each run, since Wayland keeps no change count.

#include "wayland_clipboard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "data_control.h"
#include "detached_process.h"
#include "wayland/output_id.h"

namespace orvelle::display_tool {
namespace wayland {
namespace {

constexpr auto kOwnerStart = std::chrono::seconds(5);
// Text types, best first: UTF-8 by name, then those that carry UTF-8 by custom. (STRING is
// Latin-1 for the X clients that XWayland serves it to.)
constexpr const char* kTextTypes[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain",
                                      "TEXT"};
// The count file holds one fixed-width number, written in one piece.
constexpr std::size_t kCountWidth = 20;

bool Offers(const Offer& offer, const std::string& type) {
  return std::find(offer.types.begin(), offer.types.end(), type) != offer.types.end();
}

// Where the observer of this compositor keeps its count: in the session's runtime folder, named
// after the compositor's socket.
std::optional<std::string> CountPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const char* display = std::getenv("WAYLAND_DISPLAY");
  if (runtime == nullptr || *runtime == '\0' || display == nullptr || *display == '\0') {
    return std::nullopt;
  }
  return std::string(runtime) + "/orvelle-clipboard-changes-" +
         std::to_string(orvelle::wayland::OutputId(display));
}

void WriteCount(int fd, std::int64_t count) {
  std::string text = std::to_string(count);
  text.insert(0, kCountWidth - std::min(kCountWidth, text.size()), '0');
  if (pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    // Nothing better to do: readers keep the last whole number.
  }
}

std::optional<std::int64_t> ReadCount(int fd) {
  char text[kCountWidth + 1] = {};
  if (pread(fd, text, kCountWidth, 0) != static_cast<ssize_t>(kCountWidth)) return std::nullopt;
  char* end = nullptr;
  const long long count = std::strtoll(text, &end, 10);
  if (end != text + kCountWidth) return std::nullopt;
  return count;
}

// The observer: holds the count file locked for as long as it runs, so that a run of the tool
// knows whether one is there. Its count starts at the time it started (in milliseconds), so that
// an observer started later never repeats an earlier one's numbers.
void Observe(const std::string& path, const std::function<void()>& ready) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) return;  // another one is there
  auto control = DataControl::open();
  if (!control) return;
  const std::int64_t base = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
  WriteCount(fd, base);
  ready();
  control->watch([&] { WriteCount(fd, base + static_cast<std::int64_t>(control->changes())); });
  // The compositor went away; the lock goes with the process.
}

class WaylandClipboard final : public ClipboardPlatform {
 public:
  explicit WaylandClipboard(std::unique_ptr<DataControl> control) : control_(std::move(control)) {}

  std::optional<std::int64_t> changeCount() override {
    // A change seen here may be newer than the selection this connection saw at its start.
    stale_ = true;
    const std::optional<std::string> path = CountPath();
    if (!path) return std::nullopt;
    for (int attempt = 0; attempt < 2; ++attempt) {
      const int fd = open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0) return std::nullopt;
      if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
        // Held: the observer runs. Its first number may still be on the way.
        std::optional<std::int64_t> count;
        for (int look = 0; look < 100 && !(count = ReadCount(fd)); ++look) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        close(fd);
        return count;
      }
      close(fd);
      const std::string observed = *path;
      StartDetached(
          "orvelle-wl-count", [&](const std::function<void()>& ready) { Observe(observed, ready); },
          kOwnerStart);
    }
    return std::nullopt;
  }

  std::optional<ClipboardImageType> availableImageType() override {
    if (!refresh()) return std::nullopt;
    const Offer* offer = control_->selection();
    if (offer == nullptr) return std::nullopt;
    if (Offers(*offer, "image/png")) return ClipboardImageType::kPng;
    if (Offers(*offer, "image/tiff")) return ClipboardImageType::kTiff;
    return std::nullopt;
  }

  std::optional<std::vector<std::uint8_t>> imageData(ClipboardImageType type,
                                                     std::size_t maxBytes) override {
    auto data =
        control_->receive(type == ClipboardImageType::kPng ? "image/png" : "image/tiff", maxBytes);
    if (!data || data->size() > maxBytes) return std::nullopt;
    return data;
  }

  std::optional<ClipboardText> text(std::size_t maxBytes) override {
    if (!refresh()) return std::nullopt;
    const Offer* offer = control_->selection();
    if (offer == nullptr) return std::nullopt;
    for (const char* type : kTextTypes) {
      if (!Offers(*offer, type)) continue;
      auto data = control_->receive(type, maxBytes);
      if (!data) return std::nullopt;
      if (data->size() > maxBytes) return ClipboardText{{}, true};
      return ClipboardText{std::string(data->begin(), data->end()), false};
    }
    return std::nullopt;
  }

  bool writeText(const std::string& utf8) override {
    const std::vector<std::uint8_t> bytes(utf8.begin(), utf8.end());
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> data;
    for (const char* type : kTextTypes) data.emplace_back(type, bytes);
    return own(data);
  }

  bool writeImage(const std::vector<std::uint8_t>& png,
                  const std::vector<std::uint8_t>& tiff) override {
    return own({{"image/png", png}, {"image/tiff", tiff}});
  }

 private:
  // Brings the selection up to date once the change count was looked at (after a wait for the
  // next copy); a read without one takes the selection as the connection's start saw it, as
  // any other client does. False when the compositor went away.
  bool refresh() {
    if (!stale_) return true;
    stale_ = false;
    return control_->refresh();
  }

  // The owner is a process of its own with its own connection: it serves after the tool exits.
  bool own(const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& data) {
    return StartDetached(
        "orvelle-wl-owner",
        [&](const std::function<void()>& ready) {
          if (auto control = DataControl::open()) control->serve(data, ready);
        },
        kOwnerStart);
  }

  std::unique_ptr<DataControl> control_;
  bool stale_ = false;
};

}  // namespace
}  // namespace wayland

std::unique_ptr<ClipboardPlatform> MakeWaylandClipboard() {
  auto control = wayland::DataControl::open();
  if (!control) return nullptr;
  return std::make_unique<wayland::WaylandClipboard>(std::move(control));
}

}  // namespace orvelle::display_tool
