// A save into a directory the user may not write fails and leaves the old file as it was.
// Root ignores directory permissions, so as root the save runs in a child that drops to nobody.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "app/servers_store.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

TEST(ServersSaveReadOnly, FailsWithoutTouchingOldFile) {
  test::TempDir dir;
  const auto sub = dir / "data";
  std::filesystem::create_directory(sub);
  const auto file = sub / "servers.json";
  StoredState old_state;
  old_state.sub_name = "old";
  ASSERT_TRUE(SaveServers(file, old_state));
  const std::string before = test::ReadFileBytes(file);
  ASSERT_EQ(chmod(sub.c_str(), 0555), 0);

  StoredState next;
  next.sub_name = "new";
  bool saved = true;
  if (geteuid() == 0) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
      _exit(SaveServers(file, next) ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 3) << "could not drop privileges";
    saved = WEXITSTATUS(status) == 1;
  } else {
    saved = SaveServers(file, next);
  }
  chmod(sub.c_str(), 0755);
  EXPECT_FALSE(saved);
  EXPECT_EQ(test::ReadFileBytes(file), before);
  EXPECT_FALSE(std::filesystem::exists(sub / "servers.json.tmp"));
}

}  // namespace
}  // namespace velmora
