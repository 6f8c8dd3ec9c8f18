#include "viewing_report.h"

#include "simulated_viewer.h"

namespace orvelle::demo {

namespace {

// The page asks at least every second (a heartbeat when it shows nothing), so a quiet page has
// gone; the written report outlives a missed renewal but not a closed page by much.
constexpr auto kViewingQuiet = std::chrono::seconds(4);
constexpr auto kControllingQuiet = std::chrono::seconds(3);
constexpr long kReportSeconds = 5;
constexpr auto kRenewal = std::chrono::seconds(1);

}  // namespace

void ViewingReport::noteViewing(Clock::time_point now, const std::string& target) {
  std::lock_guard lock(mutex_);
  lastRequest_ = now;
  if (!target.empty()) target_ = target;
}

void ViewingReport::noteControlling(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  lastRequest_ = now;
  lastInput_ = now;
}

ViewingState ViewingReport::state(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  ViewingState state;
  state.viewing = lastRequest_ && now - *lastRequest_ < kViewingQuiet;
  state.controlling = state.viewing && lastInput_ && now - *lastInput_ < kControllingQuiet;
  if (state.viewing) state.target = target_;
  return state;
}

void ViewingReport::update(Clock::time_point now, std::chrono::system_clock::time_point wallNow) {
  ViewingState current = state(now);
  if (current == written_ && (!current.viewing || now < nextRenewal_)) return;
  const auto path = folder_ / "viewing-status.json";
  if (!current.viewing) {
    // Only a report of ours is taken back; one left by someone else stays.
    std::error_code ignored;
    if (written_ && written_->viewing) std::filesystem::remove(path, ignored);
    written_ = current;
    return;
  }
  ViewerRequest report;
  report.viewers = 1;
  report.controllers = current.controlling ? 1 : 0;
  report.targets = {current.target.empty() ? "Operator console" : current.target};
  report.seconds = kReportSeconds;
  // A failed write is tried again at the next update.
  if (WriteViewingStatus(folder_, report, wallNow)) {
    written_ = current;
    nextRenewal_ = now + kRenewal;
  }
}

}  // namespace orvelle::demo
