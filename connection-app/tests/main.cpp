// The tests need one QApplication and a runtime folder of their own; listing the tests (as CTest
// discovery does) needs neither.
#include <gtest/gtest.h>
#include <runtime_folder.h>

#include <iostream>

#include <QApplication>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  orvelle::testing::PrivateRuntimeFolder runtime;
  if (!runtime.ok()) {
    std::cerr << "no runtime folder for the tests\n";
    return 1;
  }
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
