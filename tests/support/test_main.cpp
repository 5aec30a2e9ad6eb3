// The main of every test executable: takes this process's port range (support/port_range.h),
// names the folder of the child guard, then runs the tests. Listing the tests (what CTest's discovery does at build time) takes none.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "platform/child_process.h"
#include "support/port_range.h"

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
  testing::InitGoogleMock(&argc, argv);
  if (!listing) velmora::test::ClaimPortRange();
  // Tied children run under the guard this build made (the test executables live elsewhere).
  velmora::platform::SetChildGuardDirectory(VELMORA_BINARY_DIR);
  return RUN_ALL_TESTS();
}
