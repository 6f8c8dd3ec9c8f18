#include "x11_clipboard.h"

#include <algorithm>
#include <string_view>

#include "change_observer.h"
#include "latin1.h"
#include "selection_owner.h"
#include "selection_reader.h"
#include "x_session.h"

namespace orvelle::display_tool {

namespace {

using namespace std::chrono_literals;
using namespace x11;

// How long an owner may take to answer, and an INCR reader between chunks.
constexpr auto kOwnerTimeout = 2s;
// All that one read asks of the owner (TARGETS, the conversions, every INCR chunk) ends this long
// after its first question, however the owner paces its answers (a transfer that is not kept may
// take a second more to its end, see ReadSelection): after the wait for a change, the caller has
// its reply within a few seconds, never minutes.
constexpr auto kReadLimit = 3s;
constexpr std::size_t kTargetsReadLimit = 64 * 1024;

std::span<const std::uint8_t> BytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class X11Clipboard final : public ClipboardPlatform {
 public:
  std::optional<std::int64_t> changeCount() override {
    XSession* s = session();
    return s ? ReadChangeCount(*s) : std::nullopt;
  }

  std::optional<ClipboardImageType> availableImageType() override {
    XSession* s = session();
    if (!s) return std::nullopt;
    SelectionRead targets =
        ReadSelection(*s, s->atoms().clipboard, s->atoms().targets, kTargetsReadLimit, readTimes());
    if (!targets.data) return std::nullopt;
    const std::vector<xcb_atom_t> held = AtomsOf(*targets.data);
    auto holds = [&](xcb_atom_t atom) {
      return std::find(held.begin(), held.end(), atom) != held.end();
    };
    if (holds(s->atoms().imagePng)) return ClipboardImageType::kPng;
    if (holds(s->atoms().imageTiff)) return ClipboardImageType::kTiff;
    return std::nullopt;
  }

  std::optional<std::vector<std::uint8_t>> imageData(ClipboardImageType type,
                                                     std::size_t maxBytes) override {
    XSession* s = session();
    if (!s) return std::nullopt;
    const xcb_atom_t target =
        type == ClipboardImageType::kPng ? s->atoms().imagePng : s->atoms().imageTiff;
    SelectionRead read = ReadSelection(*s, s->atoms().clipboard, target, maxBytes, readTimes());
    if (!read.data) return std::nullopt;
    return std::move(read.data->bytes);
  }

  std::optional<ClipboardText> text(std::size_t maxBytes) override {
    XSession* s = session();
    if (!s) return std::nullopt;
    // Asked in turn rather than looked up in TARGETS: one conversion for the usual owner, and
    // owners that do not answer TARGETS still give their text. Latin-1 only grows as UTF-8, so
    // its limit is the same.
    for (xcb_atom_t target :
         {s->atoms().utf8String, s->atoms().textPlainUtf8, xcb_atom_t{XCB_ATOM_STRING}}) {
      SelectionRead read = ReadSelection(*s, s->atoms().clipboard, target, maxBytes, readTimes());
      if (!read.data && read.failure == ReadFailure::kTooLarge) return ClipboardText{"", true};
      if (!read.data) continue;
      std::string text(read.data->bytes.begin(), read.data->bytes.end());
      return ClipboardText{target == XCB_ATOM_STRING ? Latin1ToUtf8(text) : std::move(text)};
    }
    return std::nullopt;
  }

  bool writeText(const std::string& utf8) override {
    const std::string latin1 = Utf8ToLatin1(utf8);
    return OwnClipboard([&](const Atoms& atoms) {
      return std::vector<Offer>{{atoms.utf8String, atoms.utf8String, BytesOf(utf8)},
                                {atoms.textPlainUtf8, atoms.textPlainUtf8, BytesOf(utf8)},
                                {XCB_ATOM_STRING, XCB_ATOM_STRING, BytesOf(latin1)},
                                {atoms.text, atoms.utf8String, BytesOf(utf8)}};
    });
  }

  bool writeImage(const std::vector<std::uint8_t>& png,
                  const std::vector<std::uint8_t>& tiff) override {
    return OwnClipboard([&](const Atoms& atoms) {
      return std::vector<Offer>{{atoms.imagePng, atoms.imagePng, png},
                                {atoms.imageTiff, atoms.imageTiff, tiff}};
    });
  }

 private:
  // The tool serves one request per process, so the first question to the owner starts the read.
  ReadTimes readTimes() {
    if (!readEnd_) readEnd_ = Clock::now() + kReadLimit;
    return {kOwnerTimeout, *readEnd_};
  }

  // Opened on first use, once.
  XSession* session() {
    if (!opened_) {
      opened_ = true;
      session_ = XSession::open();
    }
    return session_ && !session_->broken() ? session_.get() : nullptr;
  }

  std::optional<Clock::time_point> readEnd_;
  bool opened_ = false;
  std::unique_ptr<XSession> session_;
};

}  // namespace

std::unique_ptr<ClipboardPlatform> MakeX11Clipboard() { return std::make_unique<X11Clipboard>(); }

}  // namespace orvelle::display_tool
