// A process killed with SIGKILL in the middle of a loop of saves never leaves servers.json
// partial: it is always one of the documents that were saved.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "app/servers_store.h"
#include "app/store_writer.h"
#include "base/event_log.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

StoredState Document(int nodes, const std::string& tag) {
  StoredState s;
  for (int i = 0; i < nodes; ++i) {
    Node n;
    n.name = tag + std::to_string(i);
    n.url = "vless://" + tag + std::to_string(i) + "@host:443?type=ws&path=%2F" + std::string(200, 'x');
    s.nodes.push_back(n);
  }
  s.sub_name = tag;
  return s;
}

// Forks a child that runs save_forever (it saves a and b in turn and never returns), kills it
// with SIGKILL after a random few milliseconds, 25 times: the file read back each time is a or b.
void KillSavesAndCheck(const std::filesystem::path& file, const StoredState& a, const StoredState& b, unsigned seed,
                       const std::function<void()>& save_forever) {
  ASSERT_TRUE(SaveServers(file, a));
  std::mt19937 rng(seed);
  for (int round = 0; round < 25; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      save_forever();
      _exit(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + rng() % 40));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    bool parsed = false;
    const StoredState loaded = ParseServersText(test::ReadFileBytes(file), &parsed);
    ASSERT_TRUE(parsed) << "round " << round;
    ASSERT_TRUE(loaded == a || loaded == b) << "round " << round;
  }
}

TEST(ServersSaveKill, AlwaysOldOrNewDocument) {
  test::TempDir dir;
  const auto file = dir / "servers.json";
  const StoredState a = Document(300, "a");
  const StoredState b = Document(150, "b");
  KillSavesAndCheck(file, a, b, 12345, [&] {
    for (int i = 0;; ++i) SaveServers(file, (i % 2) ? a : b);
  });
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // the file holds credentials
}

// The same with the client's writer thread doing the saves, handed snapshots (in recycled
// buffers, as the client does) as fast as the child can make them.
TEST(ServersSaveKill, WriterThreadAlwaysLeavesOldOrNewDocument) {
  test::TempDir dir;
  const auto file = dir / "servers.json";
  const StoredState a = Document(300, "a");
  const StoredState b = Document(150, "b");
  KillSavesAndCheck(file, a, b, 54321, [&] {
    EventLog log;
    StoreWriter writer(ServersStore(file), log, std::chrono::milliseconds(0), nullptr);
    for (int i = 0;; ++i) {
      std::unique_ptr<StoreSnapshot> next = writer.TakeSpare();
      FillSnapshot(*next, (i % 2) ? a : b);
      writer.Submit(std::move(next));
      if (i % 3 == 0) writer.Flush();
    }
  });
}

}  // namespace
}  // namespace velmora
