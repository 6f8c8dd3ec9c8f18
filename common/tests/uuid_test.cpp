/*
 * Draws 1000 UUIDs, checks the form of each and that no two are equal.
 */
#include "uuid.h"

#include <regex>
#include <set>

#include <gtest/gtest.h>

namespace orvelle {
namespace {

TEST(RandomUuid, IsCanonicalUpperCaseVersionFourAndNew) {
  // The third group starts with the version, 4; the fourth with 8 to B, whose top two bits are the
  // variant 10.
  const std::regex canonical("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string uuid = RandomUuid();
    ASSERT_TRUE(std::regex_match(uuid, canonical)) << uuid;
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace orvelle
