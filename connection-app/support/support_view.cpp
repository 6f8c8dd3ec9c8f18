/*
 * Lays out the support state as text and frames without touching a widget, so the window code only
 * has to create what is listed here. A transfer's state decides its buttons, and its place in the
 * list decides its band. Frames count y upwards from the bottom edge, which is why the total
 * height is settled before any band is placed.
 */
#include "support_view.h"

#include <algorithm>
#include <cstdio>

#include <utf8.h>

namespace orvelle::connection_app {

namespace {

constexpr int kBandHeight = 140;

bool ShownEscaped(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string DirectionLabel(const std::string& direction) {
  if (direction == "browse") return "Browse folder and subfolders";
  if (direction == "upload") return "Receive from gateway";
  return "Send to gateway";
}

// Only "pending" and "allowed" transfers offer an action; in any other state the band is text
// alone.
std::vector<std::pair<std::string, int>> Buttons(const SupportTransfer& transfer) {
  const bool browse = transfer.direction == "browse";
  if (transfer.state == "pending")
    return {{browse ? "Allow browsing" : "Allow transfer", kAllow}, {"Decline", kDecline}};
  if (transfer.state == "allowed") return {{browse ? "Stop browsing" : "Cancel transfer", kStop}};
  return {};
}

}  // namespace

std::string HistoryText(const SupportState& state) {
  std::string history;
  for (const SupportMessage& message : state.messages) {
    if (!history.empty()) history += "\n\n";
    history += message.from + ": " + message.text;
  }
  return history;
}

std::string ShownPath(std::string_view path) {
  std::string shown;
  for (const Utf8Character& character : Utf8Characters(path)) {
    if (character.codePoint == '\\') {
      shown += "\\\\";
    } else if (ShownEscaped(character.codePoint)) {
      // The highest code point escaped is 0x2069, so four digits suffice: six characters and the
      // terminator fit in 8 bytes.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(character.codePoint));
      shown += escape;
    } else {
      shown += character.bytes;
    }
  }
  return shown;
}

TransferRows LayOutTransferRows(const SupportState& state) {
  TransferRows rows;
  const int count = static_cast<int>(state.transfers.size());
  rows.height = std::max(kBandHeight * count, 240);
  for (int i = 0; i < count; ++i) {
    const SupportTransfer& transfer = state.transfers[i];
    // Three transfers give a height of 420 and bottoms of 280, 140 and 0. A single one gives 240
    // and a bottom of 100, so it sits at the top with the spare space below.
    const int bottom = rows.height - kBandHeight * (i + 1);
    TransferBand band;
    band.text = DirectionLabel(transfer.direction) + " · " + transfer.state + " · " +
                transfer.position.value_or("?") + "/" + transfer.size.value_or("?") + " bytes\n" +
                ShownPath(transfer.path) + "\n" + transfer.error;
    band.textFrame = {10, bottom + 40, 650, 90};
    int k = 0;
    // Steps of 160 with a width of 150 put the buttons at x 10 and 170, with a gap of 10. They end
    // at bottom + 34, below the text that starts at bottom + 40.
    for (auto& [title, code] : Buttons(transfer))
      band.buttons.push_back({title, code, transfer.id, {10 + 160 * k++, bottom + 4, 150, 30}});
    rows.bands.push_back(std::move(band));
  }
  return rows;
}

}  // namespace orvelle::connection_app
