#pragma once
// viewing-status.json while an operator page is open: "viewing" while the page asks for anything,
// "controlling" while it also sends input. The report expires by itself a few seconds after the
// page goes quiet, and is removed then.

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace orvelle::demo {

struct ViewingState {
  bool viewing = false;
  bool controlling = false;
  std::string target;  // title of what the page looks at; empty when it has not chosen yet
  bool operator==(const ViewingState&) const = default;
};

class ViewingReport {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ViewingReport(std::filesystem::path folder) : folder_(std::move(folder)) {}

  void noteViewing(Clock::time_point now, const std::string& target);
  void noteControlling(Clock::time_point now);

  // What the report says at now.
  ViewingState state(Clock::time_point now);

  // Writes or removes the file when the state changed, and renews it every second while viewing.
  void update(Clock::time_point now, std::chrono::system_clock::time_point wallNow);

 private:
  std::mutex mutex_;
  std::filesystem::path folder_;
  std::optional<Clock::time_point> lastRequest_;
  std::optional<Clock::time_point> lastInput_;
  std::string target_;
  std::optional<ViewingState> written_;
  Clock::time_point nextRenewal_;
};

}  // namespace orvelle::demo
