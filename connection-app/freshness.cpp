/*
 * Decides freshness by parsing updatedAt and comparing it with the given time, and answers false
 * as soon as a step fails.
 */
#include "freshness.h"

#include "internet_time.h"

namespace orvelle::connection_app {

namespace {

constexpr auto kFreshness = std::chrono::seconds(6);

}  // namespace

bool Fresh(const std::optional<nlohmann::json>& statusObject,
           std::chrono::system_clock::time_point now) {
  if (!statusObject) return false;
  auto updatedAt = statusObject->find("updatedAt");
  if (updatedAt == statusObject->end() || !updatedAt->is_string()) return false;
  const std::string& text = updatedAt->get_ref<const std::string&>();
  auto instant = ParseInternetDateTime(text, FractionalSeconds::kRequired);
  if (!instant) instant = ParseInternetDateTime(text, FractionalSeconds::kForbidden);
  if (!instant) return false;
  auto difference = InstantOf(now) - *instant;
  // Both bounds are strict: a stamp 5.9 seconds old or ahead is fresh, one exactly 6 seconds away
  // is not.
  return difference < kFreshness && difference > -kFreshness;
}

}  // namespace orvelle::connection_app
