/*
 * Fetches a snapshot by posting work to the platform's queue and waiting for a one-shot slot, then
 * matches a request's windowId against that snapshot.
 */
#include "content.h"

#include <memory>

#include "messages.h"
#include "one_shot.h"
#include "params.h"
#include "target_id.h"

namespace orvelle::window_helper {

ContentOutcome TakeContent(Helper& helper, const std::optional<EarlyLook>& early) {
  // Shared with the completion, so a delivery after the timeout still has a slot to land in.
  auto slot = std::make_shared<OneShot<ContentDelivery>>();
  helper.platformWork.Post([&desktop = helper.desktop, slot, early] {
    const ContentCompletion done = [slot](ContentDelivery delivery) {
      slot->deliver(std::move(delivery));
    };
    if (early) {
      // The completion may fill the content slot before this call returns, so the content can be
      // ready while the early look is still pending; whoever wants the look waits on its own slot.
      early->slot->deliver(desktop.requestContentAndLook(done, early->source, early->withPointer));
    } else {
      desktop.requestContent(done);
    }
  });
  std::optional<ContentDelivery> delivery = slot->waitFor(helper.contentTimeout);
  if (!delivery) return {std::nullopt, Error(messages::kDiscoveryTimedOut)};
  if (delivery->content) return {std::move(delivery->content), std::nullopt};
  if (delivery->error) return {std::nullopt, Failure{*delivery->error}};
  return {std::nullopt, Error(messages::kInvalidRequest)};
}

std::optional<Target> ResolveTarget(const Content& content, const nlohmann::json& params) {
  const std::string* id = ReadString(params, "windowId");
  if (id == nullptr) return std::nullopt;
  for (const DisplayInfo& display : content.displays)
    if (DisplayTargetId(display.id) == *id) return display;
  for (const WindowInfo& window : content.windows)
    if (window.layer == 0 && WindowTargetId(window.id, window.owner ? window.owner->pid : 0) == *id)
      return window;
  return std::nullopt;
}

}  // namespace orvelle::window_helper
