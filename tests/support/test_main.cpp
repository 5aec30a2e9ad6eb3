// The main of every test executable: takes this process's port range (support/port_range.h),
// then runs the tests. Listing the tests (what CTest's discovery does at build time) takes none.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "support/port_range.h"

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
  testing::InitGoogleMock(&argc, argv);
  if (!listing) velmora::test::ClaimPortRange();
  return RUN_ALL_TESTS();
}
