#pragma once
// What the chat and files window shows for a support state, as plain data: the history text and
// the transfer bands with their texts, buttons and frames.

#include <string>
#include <string_view>
#include <vector>

#include "frame.h"
#include "support_state.h"

namespace orvelle::connection_app {

// Decision codes, carried by each transfer button as its tag.
enum DecisionCode { kDecline = 0, kAllow = 1, kStop = 2 };

// One line "from: text" per message, in file order, with an empty line between messages.
std::string HistoryText(const SupportState& state);

// The path with every character that could make it look like another path written visibly:
// control characters (line breaks and tabs included), line and paragraph separators and the
// bidirectional marks, embeddings, overrides and isolates become "\uXXXX", a backslash "\\".
std::string ShownPath(std::string_view path);

struct TransferButton {
  std::string title;
  int decisionCode;
  std::string id;  // the transfer's
  Frame frame;
};

struct TransferBand {
  std::string text;
  Frame textFrame;
  std::vector<TransferButton> buttons;
};

// transferRows: 670 points wide, 140 points per transfer and at least 240 high, the first
// transfer in the top band.
struct TransferRows {
  int width = 670;
  int height = 240;
  std::vector<TransferBand> bands;
};

TransferRows LayOutTransferRows(const SupportState& state);

}  // namespace orvelle::connection_app
