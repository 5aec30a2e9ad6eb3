// A save whose target another process holds open (a scanner, an editor) fails without ever
// deleting the user's file, and succeeds again once the lock is gone.
#include <gtest/gtest.h>
#include <windows.h>

#include "app/servers_store.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

TEST(ServersSaveLocked, TargetSurvivesFailedMoves) {
  test::TempDir dir;
  const auto file = dir / "servers.json";
  StoredState old_state;
  old_state.sub_name = "old";
  ASSERT_TRUE(SaveServers(file, old_state));
  const std::string before = test::ReadFileBytes(file);

  // Open without FILE_SHARE_DELETE: the file can be neither replaced nor deleted meanwhile.
  HANDLE lock = CreateFileW(file.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  StoredState next;
  next.sub_name = "new";
  EXPECT_FALSE(SaveServers(file, next));
  CloseHandle(lock);

  EXPECT_EQ(test::ReadFileBytes(file), before);
  EXPECT_FALSE(std::filesystem::exists(dir / "servers.json.tmp"));
  ASSERT_TRUE(SaveServers(file, next));
  EXPECT_EQ(LoadServers(file), next);
}

}  // namespace
}  // namespace velmora
