// The lenient reading of flags, numbers, whole numbers and strings.

#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "params.h"

namespace orvelle::window_helper {
namespace {

using nlohmann::json;

// The rows fit a reading of text by its first character: "9 lives" is set, "no" is not, and a
// leading space is not skipped, so " yes" is unset. A number is set when it differs from zero,
// even 0.001 or -2.
TEST(Params, Flags) {
  struct Row {
    json value;
    bool set;
  };
  const Row rows[] = {
      {true, true},
      {false, false},
      {1, true},
      {-2, true},
      {0.001, true},
      {0, false},
      {0.0, false},
      {"Yes", true},
      {"y", true},
      {"True", true},
      {"t", true},
      {"1", true},
      {"9 lives", true},
      {"0", false},
      {"no", false},
      {"", false},
      {" yes", false},
      {"false", false},
      {nullptr, false},
      {json::array({true}), false},
      {json::object(), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value.dump());
    EXPECT_EQ(ReadFlag(json{{"f", row.value}}, "f"), row.set);
  }
  EXPECT_FALSE(ReadFlag(json::object(), "f"));
}

TEST(Params, Numbers) {
  struct Row {
    json value;
    std::optional<double> number;
    std::optional<double> whole;
  };
  // The whole number drops the fraction towards zero, so -2.9 gives -2, not -3. Text is read as
  // far as it still forms a number: "2e" is 2, while "1e2" is 100. Text that starts with no number
  // gives 0, but null, arrays and objects give nothing, so the two cases stay distinct.
  const Row rows[] = {
      {12.75, 12.75, 12},
      {-2.9, -2.9, -2},
      {7, 7, 7},
      {true, 1, 1},
      {false, 0, 0},
      {"42", 42, 42},
      {"  -3.5abc", -3.5, -3},
      {"+.5", 0.5, 0},
      {"1e2", 100, 100},
      {"2e", 2, 2},
      {"1e400", INFINITY, INFINITY},
      {"1e-400", 0, 0},
      {"abc", 0, 0},
      {"", 0, 0},
      {"0x10", 0, 0},
      {"inf", 0, 0},
      {nullptr, std::nullopt, std::nullopt},
      {json::array({1}), std::nullopt, std::nullopt},
      {json::object(), std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value.dump());
    EXPECT_EQ(ReadNumber(json{{"n", row.value}}, "n"), row.number);
    EXPECT_EQ(ReadWholeNumber(json{{"n", row.value}}, "n"), row.whole);
  }
  EXPECT_EQ(ReadNumber(json::object(), "n"), std::nullopt);
}

TEST(Params, StringsAndPositions) {
  const json params = {{"s", "pointerUp"}, {"n", 5}, {"b", true}, {"t", "0.5"}};
  EXPECT_TRUE(StringEquals(params, "s", "pointerUp"));
  EXPECT_FALSE(StringEquals(params, "s", "pointerup"));
  EXPECT_FALSE(StringEquals(params, "n", "5"));
  // A missing key is not the same as an empty string.
  EXPECT_FALSE(StringEquals(params, "missing", ""));
  EXPECT_EQ(ReadString(params, "n"), nullptr);
  EXPECT_EQ(ReadCoordinate(params, "n"), 5);
  EXPECT_EQ(ReadCoordinate(params, "b"), 1);
  // ReadNumber would take such text, as it reads "42" as 42; ReadCoordinate takes the number and
  // the boolean above but not this.
  EXPECT_EQ(ReadCoordinate(params, "t"), std::nullopt) << "positions are never read from text";
}

}  // namespace
}  // namespace orvelle::window_helper
