/*
 * Turns the connection status, the viewing status and the current time into every text, flag and
 * colour that one tick shows, keeping nothing between calls. Each finding opens the way to the
 * next: only a fresh status has a state, only "connected" reads the viewing file, only unexpired
 * viewing with viewers counts as sharing, and only sharing can be control. Heading, detail and
 * colour are then chosen from these findings, so they agree with each other.
 */
#include "status_view.h"

#include "freshness.h"
#include "internet_time.h"
#include "json_members.h"

namespace orvelle::connection_app {

namespace {

// A count as the viewing file wrote it: its JSON text when it is a number, else the count read.
std::string CountText(const std::optional<nlohmann::json>& viewing, const char* key) {
  // viewing must hold a value here, which DeriveStatusView ensures. The text can differ from the
  // integer it compares: a count written as 2.0 is shown as "2.0".
  auto it = viewing->find(key);
  if (it != viewing->end() && it->is_number()) return it->dump();
  return std::to_string(IntegerMember(viewing, key));
}

// The names being viewed; entries that are not strings are left out.
std::string TargetsText(const std::optional<nlohmann::json>& viewing) {
  // File order and repeated names are kept; a missing or non-array list gives an empty text.
  std::string names;
  auto it = viewing->find("targets");
  if (it == viewing->end() || !it->is_array()) return names;
  for (const auto& target : *it) {
    if (!target.is_string()) continue;
    if (!names.empty()) names += ", ";
    names += target.get_ref<const std::string&>();
  }
  return names;
}

}  // namespace

StatusView DeriveStatusView(const std::optional<nlohmann::json>& connection,
                            const std::function<std::optional<nlohmann::json>()>& readViewing,
                            std::chrono::system_clock::time_point now) {
  StatusView view;
  view.fresh = Fresh(connection, now);
  // A stale status is treated as having no state, so an old "connected" in the file can't keep the
  // panel on sharing.
  const std::optional<std::string> state =
      view.fresh ? TextMember(connection, "state") : std::nullopt;
  const bool connected = state == "connected";

  view.statusText = view.fresh ? TextMember(connection, "message").value_or("Disconnected")
                               : "Starting connection helper…";
  view.title = connected ? "Orvelle Remote Control ●" : "Orvelle Remote Control ○";
  // A missing state also differs from both words, so view.fresh is what keeps the button disabled
  // for a stale status. A fresh status without a state text enables it.
  view.disconnectEnabled = view.fresh && state != "disconnected" && state != "error";

  // Starting from an empty object, and falling back to one when the read fails, lets the lookups
  // below run without a check: they then lead to "Connected" with no active viewers.
  std::optional<nlohmann::json> viewing = nlohmann::json::object();
  if (connected) viewing = readViewing().value_or(nlohmann::json::object());
  const long long viewers = IntegerMember(viewing, "viewers");
  const long long controllers = IntegerMember(viewing, "controllers");
  const std::optional<std::string> expiresText = TextMember(viewing, "expiresAt");
  const auto expiresAt = expiresText
                             ? ParseInternetDateTime(*expiresText, FractionalSeconds::kRequired)
                             : std::nullopt;
  // Expiry is strict: viewing that expires exactly now has ended. With 2 viewers, 0 controllers
  // and a later expiry the result is "Being viewed"; 1 controller makes it "Being controlled".
  const bool sharing = connected && viewers > 0 && expiresAt && *expiresAt > InstantOf(now);
  const bool controlled = sharing && controllers > 0;

  view.heading = !connected   ? "Disconnected"
                 : !sharing   ? "Connected"
                 : controlled ? "Being controlled"
                              : "Being viewed";
  if (!connected)
    view.detail = view.statusText;
  else if (!sharing)
    view.detail = view.statusText + "\nNo active viewers.";
  else
    view.detail = CountText(viewing, "viewers") + " viewer(s) · " +
                  CountText(viewing, "controllers") + " controller(s)\n" + TargetsText(viewing);
  view.colour = controlled ? SharingColour::kControlled
                : sharing  ? SharingColour::kViewed
                           : SharingColour::kNormal;
  return view;
}

}  // namespace orvelle::connection_app
