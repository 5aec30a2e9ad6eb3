// Several velmora-cli import-to processes on one data directory at once: none loses another's
// keys, and each exit code tells what happened to its own import. While the window holds the
// directory's client lock, imports are refused and change nothing.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/servers_store.h"
#include "base/texts.h"
#include "platform/file_lock.h"
#include "support/cli_session.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

using test::CliSession;
using test::TempDir;

std::string Key(int round, int i) {
  const std::string tag = "r" + std::to_string(round) + "k" + std::to_string(i);
  return "trojan://" + tag + "@127.0.0.1:1#" + tag;
}

std::set<std::string> StoredUrls(const std::filesystem::path& data) {
  std::set<std::string> urls;
  for (const Node& n : LoadServers(data / "servers.json").nodes) urls.insert(n.url);
  return urls;
}

TEST(ImportConcurrency, EightProcessesTimesTwentyRoundsLoseNoKey) {
  constexpr int kProcesses = 8;
  constexpr int kRounds = 20;
  TempDir dir;
  const std::filesystem::path data = dir / "data";
  std::set<std::string> expected;
  for (int round = 0; round < kRounds; ++round) {
    // Seven new keys, and the last process brings the first one's key again: exactly one of the
    // two may add it, and the other must say it added nothing.
    std::vector<std::unique_ptr<CliSession>> runs;
    for (int i = 0; i < kProcesses; ++i) {
      const int key = i == kProcesses - 1 ? 0 : i;
      runs.push_back(std::make_unique<CliSession>(
          std::vector<std::string>{"import-to", "--data-dir", data.string(), Key(round, key)}));
    }
    int added_first_key = 0;
    for (int i = 0; i < kProcesses; ++i) {
      CliSession& run = *runs[i];
      ASSERT_TRUE(run.Started()) << "round " << round << ": " << run.StartError();
      ASSERT_TRUE(run.WaitExit(120000)) << "round " << round << " process " << i;
      const int code = run.ExitCode();
      const std::string output = run.Output();
      if (i == 0 || i == kProcesses - 1) {
        ASSERT_TRUE((code == 0 && output == "Добавлено ключей: 1\n") || (code == 1 && output == "Добавлено ключей: 0\n"))
            << "round " << round << " process " << i << " exit " << code << ": " << output;
        added_first_key += code == 0;
      } else {
        ASSERT_EQ(code, 0) << "round " << round << " process " << i << ": " << output;
        ASSERT_EQ(output, "Добавлено ключей: 1\n") << "round " << round << " process " << i;
      }
    }
    ASSERT_EQ(added_first_key, 1) << "round " << round;
    for (int i = 0; i < kProcesses - 1; ++i) expected.insert(Key(round, i));
    ASSERT_EQ(StoredUrls(data), expected) << "round " << round;
  }
  EXPECT_EQ(LoadServers(data / "servers.json").nodes.size(), static_cast<size_t>(kRounds * (kProcesses - 1)));
}

TEST(ImportConcurrency, ARunningWindowMakesImportsRefuseAndChangeNothing) {
  TempDir dir;
  const std::filesystem::path data = dir / "data";
  auto import = [&](const std::string& key) {
    auto run = std::make_unique<CliSession>(std::vector<std::string>{"import-to", "--data-dir", data.string(), key});
    EXPECT_TRUE(run->WaitExit(60000));
    return run;
  };
  ASSERT_EQ(import(Key(0, 0))->ExitCode(), 0);
  const std::string before = test::ReadFileBytes(data / "servers.json");

  platform::FileLock window;
  ASSERT_EQ(platform::HoldClientRunningLock(data, window, 0), platform::LockResult::Held);
  auto refused = import(Key(0, 1));
  EXPECT_EQ(refused->ExitCode(), 1);
  EXPECT_NE(refused->Output().find(Message(TextId::CliClientRunning, data.string(), Message(TextId::CliImportUnchanged),
                                           Message(TextId::CliImportInWindow))
                                       .Ru()),
            std::string::npos)
      << refused->Output();
  EXPECT_EQ(refused->Output().find("Добавлено"), std::string::npos);
  EXPECT_EQ(test::ReadFileBytes(data / "servers.json"), before);

  window.Release();  // the window has closed
  auto accepted = import(Key(0, 1));
  EXPECT_EQ(accepted->ExitCode(), 0) << accepted->Output();
  EXPECT_EQ(StoredUrls(data), (std::set<std::string>{Key(0, 0), Key(0, 1)}));
}

}  // namespace
}  // namespace velmora
