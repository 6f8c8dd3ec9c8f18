// The probe tests listen on the fixed port 5900, so the whole program runs in a network namespace
// of its own, entered while it has one thread.
#include <gtest/gtest.h>
#include <private_network.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!::testing::GTEST_FLAG(list_tests)) orvelle::testing::EnterPrivateNetwork();
  return RUN_ALL_TESTS();
}
