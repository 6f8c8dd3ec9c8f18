// The worker's "support/state.json" as the tray app reads it on every tick: the exchange-file
// reading, the state, the unread count and button title, the fingerprint, and what the chat and
// files window would show for it.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include <json_io.h>

#include "support/support_state.h"
#include "support/support_view.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvelle::connection_app;
  const std::optional<nlohmann::json> object =
      orvelle::ParseJsonObject(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!object) return 0;
  const SupportState state = ReadSupportState(object);
  std::set<std::string> known, read;
  const MessageCount count = NoteOperatorMessages(state, size % 2 == 0, known, read);
  SupportButtonTitle(count.unread);
  SupportFingerprint(*object);
  HistoryText(state);
  LayOutTransferRows(state);
  return 0;
}
