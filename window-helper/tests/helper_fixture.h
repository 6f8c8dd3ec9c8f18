#pragma once
// A helper wired to the fake desktop, a real main loop on a thread of its own and fake encoders;
// every test ends by checking that neither fake saw a broken rule.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_desktop.h"
#include "helper.h"
#include "routing.h"

namespace orvelle::window_helper::testing {

// Encoders whose output size the test chooses. Each output starts with a checksum of every pixel,
// so an encoder that ran on a picture after its completion returned reads freed memory (the
// sanitizer build reports it).
class FakeEncoders {
 public:
  // Output sizes; nothing makes the encoder fail.
  std::function<std::optional<std::size_t>(double factor)> jpegSize = [](double) {
    return std::size_t{1000};
  };
  std::function<std::optional<std::size_t>()> pngSize = [] { return std::size_t{2000}; };

  Encoders asEncoders();
  std::vector<std::string> calls() const;

 private:
  std::optional<std::vector<std::uint8_t>> output(const ImageView& image,
                                                  std::optional<std::size_t> size,
                                                  std::string call);
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Two displays and a few windows, front to back.
Content StandardContent();

// An "input" request with the given parameters.
inline nlohmann::json Input(nlohmann::json params) {
  return {{"method", "input"}, {"params", std::move(params)}};
}

class HelperTest : public ::testing::Test {
 protected:
  HelperTest();
  void TearDown() override;

  // Routes one request line (a JSON value, or raw text) and gives the reply as JSON.
  nlohmann::json answer(const nlohmann::json& request);
  nlohmann::json answerLine(std::string_view line);
  // The name of the routing step that answered, with the reply.
  Routed route(const nlohmann::json& request);

  // The helper's limits for a snapshot and for a capture. Long by default, so that a completion
  // that does come is never taken for a missing one on a loaded machine; a test sets the short
  // one only for a request that must be given up on (its completion never comes in time there).
  static constexpr double kLongLimit = 60;
  static constexpr double kShortLimit = 0.2;
  void setLimits(double seconds);

  FakeDesktop desktop;
  FakeMainThread mainThread;
  FakeEncoders encoders;
  Helper helper{desktop, mainThread, encoders.asEncoders()};
};

// Matchers for replies.
MATCHER_P(IsError, message, "is the error \"" + std::string(message) + "\"") {
  return arg.size() == 1 && arg.contains("error") && arg["error"] == std::string(message);
}
MATCHER(IsEmptyResult, "is an empty result") {
  return arg.size() == 1 && arg.contains("result") && arg["result"] == nlohmann::json::object();
}

}  // namespace orvelle::window_helper::testing
