#pragma once
// Reuse of the last capture's reply while nothing it shows has changed: a viewer polling an
// unchanged screen costs a snapshot and a look instead of a grab, a scale and an encoding.

#include <memory>
#include <optional>

#include "desktop.h"
#include "one_shot.h"
#include "reply.h"

namespace orvelle::window_helper {

// Everything of a capture request that shapes its reply, worked out by PlanCapture.
struct CaptureKey {
  CaptureSource source;  // kind, identifier and the frame in this request's snapshot
  CaptureConfiguration configuration;
  double pixelScale = 1;
  bool jpeg = false;
  double quality = 0;
};

// The last successful capture, with the look taken just before it.
struct LastCapture {
  CaptureKey key;
  SourceLook look;
  Reply reply;
};

// A look at the last capture's source, taken in the same trip to the platform's thread as a
// capture request's snapshot, before the request names its target: when the target is that source
// again (a viewer polling it), an unchanged one is answered without a second trip.
struct EarlyLook {
  CaptureSource source;
  bool withPointer = false;
  std::shared_ptr<OneShot<std::optional<SourceLook>>> slot =
      std::make_shared<OneShot<std::optional<SourceLook>>>();
};

// The early look a capture request takes: at the last capture's source, when there is one.
std::optional<EarlyLook> EarlyLookFor(const std::optional<LastCapture>& last);

// Whether `last` answers a request with `key` whose look just now is `now`: the same key in every
// member, and a look (which the desktop could give) equal to the one taken before `last`.
bool Reusable(const std::optional<LastCapture>& last, const CaptureKey& key,
              const std::optional<SourceLook>& now);

// Forgets the last capture when its target is missing from a request's snapshot (a window that
// was unmapped or closed, a display that went away): once back, it is captured afresh, whatever
// the desktop's look says.
void ForgetVanished(std::optional<LastCapture>& last, const Content& content);

}  // namespace orvelle::window_helper
