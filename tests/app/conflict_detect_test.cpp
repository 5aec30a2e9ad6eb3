// Conflict test: the table's spelling of a matched client, processes before the system proxy.
#include "app/conflict_detect.h"

#include <gtest/gtest.h>

#include "platform/process_list.h"

namespace velmora {
namespace {

TEST(MatchConflictingProcess, CaseInsensitiveAndReportsTheTableSpelling) {
  const std::vector<std::string> table = {"Happ.exe", "WireGuard.exe", "Clash Verge.exe"};
  struct Case {
    std::vector<std::string> running;
    const char* expected;
  };
  const Case cases[] = {
      {{"explorer.exe", "WIREGUARD.EXE"}, "WireGuard.exe"},
      {{"clash verge.exe"}, "Clash Verge.exe"},
      {{"happ.exe.bak", "wireguard"}, ""},
      {{"wireguard.exe", "happ.exe"}, "WireGuard.exe"},  // first running process wins
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchConflictingProcess(c.running, table), c.expected);
}

TEST(DetectConflictingVpn, ProcessesFirstThenSystemProxy) {
  ConflictSources sources;
  std::vector<std::string> running = {"bash"};
  sources.running_processes = [&running] { return running; };
  sources.client_names = [] { return std::vector<std::string>{"sing-box"}; };
  std::string proxy;
  sources.foreign_system_proxy = [&proxy] { return proxy; };
  EXPECT_EQ(DetectConflictingVpn(sources), "");
  proxy = "Системный прокси Windows";
  EXPECT_EQ(DetectConflictingVpn(sources), "Системный прокси Windows");
  running.push_back("SING-BOX");
  EXPECT_EQ(DetectConflictingVpn(sources), "sing-box");
}

TEST(RunningProcessNames, SeesThisProcess) {
  // The test executable itself is running under its own name (test_app or test_app.exe).
  bool found = false;
  for (const std::string& name : platform::RunningProcessNames()) {
    found = found || name.rfind("test_app", 0) == 0;
  }
  EXPECT_TRUE(found);
  EXPECT_FALSE(platform::ConflictingVpnClientNames().empty());
}

}  // namespace
}  // namespace velmora
