// velmora-cli connect as a separate process: its event lines, and what happens when the client is
// killed outright while connected (the core goes with it; the next start restores the proxy).
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/path_text.h"
#include "connection/system_proxy.h"
#include "platform/child_process.h"
#include "platform/file_lock.h"
#include "platform/logon_restore.h"
#include "platform/proxy_settings.h"
#include "support/cli_session.h"
#include "support/core_fixtures.h"
#include "support/port_taken.h"
#include "support/test_paths.h"
#include "support/tunnel_harness.h"

namespace velmora {
namespace {

using test::CliSession;
using test::TempDir;
using test::WaitUntil;

long ReadPid(const std::filesystem::path& file) {
  std::string text = test::ReadFileBytes(file);
  return text.empty() ? 0 : std::stol(text);
}

// The port of the "Подключено: NAME (HTTP:PORT)" log line.
std::string HttpPortOf(const std::string& output) {
  const std::string marker = "(HTTP:";
  size_t at = output.find(marker);
  if (at == std::string::npos) return "?";
  size_t end = output.find(')', at);
  return output.substr(at + marker.size(), end - at - marker.size());
}

// The settings a user had before connecting: a corporate proxy with a bypass list.
platform::ProxySnapshot UsersOwnProxy() {
  platform::ProxySnapshot user;
  user.enable = 1;
  user.server = "corp.example:3128";
  user.has_server = true;
  user.override = "intranet";
  user.has_override = true;
  return user;
}

TEST(CliConnect, KillingTheClientTakesTheCoreAlongAndTheNextStartRestoresTheProxy) {
  TempDir dir;
  test::IsolateDesktopSettings(dir / "desktop");
  platform::ProxySnapshot original;
  ASSERT_TRUE(platform::ReadProxySnapshot(original));
  const platform::ProxySnapshot user = UsersOwnProxy();
  ASSERT_TRUE(platform::WriteProxySettings(user));

  auto core = test::MakeFakeCore(dir.path(), "good");
  CliSession cli({"connect", test::TestKey("Killed"), "--system-proxy", "--data-dir", (dir / "data").string(),
                  "--core-dir", core.parent_path().string()});
  ASSERT_TRUE(cli.WaitForLine("\"kind\":\"Connected\"", 20000)) << cli.Output() << test::PortTakenNote(cli.Output());
  EXPECT_TRUE(cli.HasLine("{\"kind\":\"Connected\",\"attempt\":1,\"text\":\"Killed\",\"latency_ms\":-1,\"failures\":0}"))
      << cli.Output();
  ASSERT_TRUE(cli.WaitForLine("Подключено: Killed (HTTP:", 2000)) << cli.Output();
  const std::string server = "127.0.0.1:" + HttpPortOf(cli.Output());
  platform::ProxySnapshot during;
  ASSERT_TRUE(platform::ReadProxySnapshot(during));
  EXPECT_EQ(during.server, server);
  EXPECT_EQ(during.enable, 1u);

  long core_pid = ReadPid(core.parent_path() / "core.pid");
  ASSERT_TRUE(platform::ProcessAlive(core_pid));
  cli.Kill();
  auto killed = std::chrono::steady_clock::now();
  EXPECT_TRUE(WaitUntil([&] { return !platform::ProcessAlive(core_pid); }, 3000));
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed).count();
  EXPECT_LT(took, 1000);
  platform::ProxySnapshot after_crash;
  ASSERT_TRUE(platform::ReadProxySnapshot(after_crash));
  EXPECT_EQ(after_crash.server, server);  // nobody restored it yet

  CliSession restore({"proxy", "restore", "--data-dir", (dir / "data").string()});
  ASSERT_TRUE(restore.WaitExit(20000));
  EXPECT_EQ(restore.ExitCode(), 0);
  EXPECT_TRUE(restore.HasLine("{\"backup\":true,\"restored\":true}")) << restore.Output();
  platform::ProxySnapshot back;
  ASSERT_TRUE(platform::ReadProxySnapshot(back));
  EXPECT_EQ(back.enable, 1u);
  EXPECT_EQ(back.server, "corp.example:3128");
  EXPECT_EQ(back.override, "intranet");
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "proxy_backup.json"));
  platform::WriteProxySettings(original);
}

// While the tunnel's proxy is in force a logon entry of the user's runs "proxy restore --if-stale",
// so a client killed outright (a crash, a power cut) is made good at the next logon without being
// started again: the entry's own command line restores once, leaves a running client's proxy
// alone, and never replaces a proxy the user set since.
TEST(CliConnect, AKilledClientLeavesALogonEntryThatRestoresOnlyAStaleProxyOfOurs) {
  struct Case {
    const char* label;
    bool user_sets_own_proxy;  // after the crash the user points the proxy at a loopback proxy of theirs
  } cases[] = {{"left as the crash left it", false}, {"the user set their own since", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    test::IsolateDesktopSettings(dir / "desktop");
    platform::ProxySnapshot original;
    ASSERT_TRUE(platform::ReadProxySnapshot(original));
    const platform::ProxySnapshot user = UsersOwnProxy();
    ASSERT_TRUE(platform::WriteProxySettings(user));
    const std::filesystem::path data = dir / "data";
    auto core = test::MakeFakeCore(dir.path(), "good");
    CliSession cli({"connect", test::TestKey("Crashed"), "--system-proxy", "--data-dir", data.string(), "--core-dir",
                    core.parent_path().string()});
    ASSERT_TRUE(cli.WaitForLine("Подключено: Crashed (HTTP:", 20000)) << cli.Output() << test::PortTakenNote(cli.Output());
    const std::vector<std::string> words = platform::ProxyRestoreAtLogonCommand();
    ASSERT_EQ(words.size(), 6u) << testing::PrintToString(words);
    EXPECT_TRUE(std::filesystem::equivalent(PathFromUtf8(words[0]), test::CliExecutable())) << words[0];
    EXPECT_EQ(std::vector<std::string>(words.begin() + 1, words.end() - 1),
              (std::vector<std::string>{"proxy", "restore", "--if-stale", "--data-dir"}));
    EXPECT_TRUE(std::filesystem::equivalent(PathFromUtf8(words[5]), data)) << words[5];
    cli.Kill();
    ASSERT_TRUE(cli.WaitExit(5000));
    const std::vector<std::string> args(words.begin() + 1, words.end());
    ASSERT_EQ(platform::ProxyRestoreAtLogonCommand(), words);  // the crash left it in place

    // While a client holds the data directory, the entry's run changes nothing.
    {
      platform::FileLock client;
      ASSERT_EQ(platform::HoldClientRunningLock(data, client, 0), platform::LockResult::Held);
      CliSession busy(args);
      ASSERT_TRUE(busy.WaitExit(20000));
      EXPECT_EQ(busy.ExitCode(), 0);
      EXPECT_TRUE(busy.HasLine("{\"backup\":true,\"client_running\":true,\"restored\":false}")) << busy.Output();
      platform::ProxySnapshot still;
      ASSERT_TRUE(platform::ReadProxySnapshot(still));
      EXPECT_EQ(still.server, "127.0.0.1:" + HttpPortOf(cli.Output()));
      EXPECT_EQ(platform::ProxyRestoreAtLogonCommand(), words);
    }

    platform::ProxySnapshot theirs = user;
    theirs.server = "127.0.0.1:3128";
    theirs.override = "their-list";
    if (c.user_sets_own_proxy) {
      ASSERT_TRUE(platform::WriteProxySettings(theirs));
    }
    const platform::ProxySnapshot expected = c.user_sets_own_proxy ? theirs : user;
    for (const char* run : {"first run", "second run"}) {
      SCOPED_TRACE(run);
      const bool first = std::string(run) == "first run";
      CliSession restore(args);
      ASSERT_TRUE(restore.WaitExit(20000));
      EXPECT_EQ(restore.ExitCode(), 0) << restore.Output();
      const bool put_back = first && !c.user_sets_own_proxy;
      EXPECT_TRUE(restore.HasLine(std::string("{\"backup\":") + (first ? "true" : "false") + ",\"put_back\":" +
                                  (put_back ? "true" : "false") + ",\"restored\":true}"))
          << restore.Output();
      platform::ProxySnapshot now;
      ASSERT_TRUE(platform::ReadProxySnapshot(now));
      EXPECT_EQ(now.enable, 1u);
      EXPECT_EQ(now.server, expected.server);
      EXPECT_EQ(now.override, expected.override);
      EXPECT_FALSE(std::filesystem::exists(data / "proxy_backup.json"));
      EXPECT_TRUE(platform::ProxyRestoreAtLogonCommand().empty());
    }
    platform::WriteProxySettings(original);
  }
}

// A running tunnel owns its data directory: an import there would restore the proxy and clear
// config.json at its start, a second connect would replace the proxy backup.
TEST(CliConnect, ARunningTunnelKeepsImportsAndOtherConnectsOutOfItsDataDirectory) {
  TempDir dir;
  test::IsolateDesktopSettings(dir / "desktop");
  platform::ProxySnapshot original;
  ASSERT_TRUE(platform::ReadProxySnapshot(original));
  auto core = test::MakeFakeCore(dir.path(), "good");
  const std::string data = (dir / "data").string();
  CliSession cli({"connect", test::TestKey("Held"), "--system-proxy", "--data-dir", data, "--core-dir",
                  core.parent_path().string()});
  ASSERT_TRUE(cli.WaitForLine("\"kind\":\"Connected\"", 20000)) << cli.Output() << test::PortTakenNote(cli.Output());
  platform::ProxySnapshot during;
  ASSERT_TRUE(platform::ReadProxySnapshot(during));
  ASSERT_EQ(during.enable, 1u);

  struct Case {
    const char* what;
    std::vector<std::string> args;
    Message refusal;
  } cases[] = {
      {"import-to",
       {"import-to", "--data-dir", data, test::TestKey("New")},
       Message(TextId::CliClientRunning, data, Message(TextId::CliImportUnchanged),
               Message(TextId::CliImportInWindow))},
      {"second connect",
       {"connect", test::TestKey("Second"), "--system-proxy", "--data-dir", data, "--core-dir",
        core.parent_path().string()},
       Message(TextId::CliTunnelDirBusy, data)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CliSession other(c.args);
    ASSERT_TRUE(other.WaitExit(20000));
    EXPECT_EQ(other.ExitCode(), 1);
    EXPECT_NE(other.Output().find(c.refusal.Ru()), std::string::npos) << other.Output();
    platform::ProxySnapshot now;
    ASSERT_TRUE(platform::ReadProxySnapshot(now));
    EXPECT_EQ(now.server, during.server);
    EXPECT_EQ(now.enable, 1u);
    EXPECT_TRUE(std::filesystem::exists(dir / "data" / "config.json"));
  }
  cli.Kill();
  platform::WriteProxySettings(original);
}

TEST(CliConnect, AFailedConnectPrintsItsReasonAndExitsWithOne) {
  TempDir dir;
  CliSession cli({"connect", test::TestKey("Nowhere"), "--data-dir", (dir / "data").string(), "--core-dir",
                  (dir / "core").string()});
  ASSERT_TRUE(cli.WaitExit(20000));
  EXPECT_EQ(cli.ExitCode(), 1);
  // With --core-dir only that directory is looked at, and the failure names the file.
  const std::string missing = "Не найден " + PathToUtf8(dir / "core" / ("xray" + platform::ExecutableSuffix())) + ".";
  nlohmann::ordered_json line = {{"kind", "Failed"}, {"attempt", 1}, {"text", missing}, {"latency_ms", -1}, {"failures", 0}};
  EXPECT_TRUE(cli.HasLine(line.dump())) << cli.Output();
  EXPECT_TRUE(cli.WaitForLine("Ошибка подключения: " + missing, 1000)) << cli.Output();
}

}  // namespace
}  // namespace velmora
