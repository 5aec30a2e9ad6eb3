// Windows facts App starts from, in the build's private Wine prefix: a proxy a killed run left
// in Internet Settings is put back at start, a foreign proxy and a running client by its
// executable name block a first connection.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "app/app.h"
#include "app/conflict_detect.h"
#include "connection/system_proxy.h"
#include "platform/child_process.h"
#include "support/core_fixtures.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Checks, against the real Internet Settings and the real process list, that App's constructor
// undoes a proxy left behind and that conflict detection names a foreign proxy or a running
// client. The two registry tests share this fixture: it reads the current proxy before each body
// and writes it back afterwards, even when an assertion ends the body early. The last test writes
// no registry values, so it does without the fixture. Each conflict test replaces one of the
// system sources with an empty one, so that only the other can decide the result.
class RegistrySandbox : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::ReadProxySnapshot(original)); }
  void TearDown() override { platform::WriteProxySettings(original); }
  ProxySnapshot original;
  test::TempDir dir;
};

// An empty server clears has_server, so "corp:3128" gives true and "" gives false; the override
// members keep their defaults.
ProxySnapshot Snapshot(uint32_t enable, const std::string& server) {
  ProxySnapshot s;
  s.enable = enable;
  s.server = server;
  s.has_server = !server.empty();
  return s;
}

TEST_F(RegistrySandbox, StartPutsBackTheProxyAKilledRunLeftAndCleansUp) {
  // The registry points at a local port while the backup holds enable 0 and corp:3128, so a
  // restore shows in both values.
  ASSERT_TRUE(platform::WriteProxySettings(Snapshot(1, "127.0.0.1:10808")));
  const fs::path data = dir / "data";
  fs::create_directories(data / "probe");
  test::WriteFileBytes(data / "probe" / "probe_single_21080.json", "{}");
  test::WriteFileBytes(data / "config.json", "{}");
  test::WriteFileBytes(data / "proxy_backup.json",
                       R"({"enable":0,"has_override":false,"has_server":true,"override":"","server":"corp:3128"})");
  test::WriteFileBytes(dir / "endpoints.json", R"({"manifest_url":"http://127.0.0.1:9/version.json"})");
  _wputenv_s(L"VELMORA_ENDPOINTS", (dir / "endpoints.json").wstring().c_str());

  AppOptions options;
  options.exe_dir = dir.path();
  options.data_dir = data;
  // Construction alone must restore and clean up: everything is checked before Shutdown, which
  // could otherwise take the credit.
  App app(nullptr, 1.0f, Fonts{}, false, std::move(options));
  ProxySnapshot now;
  ASSERT_TRUE(platform::ReadProxySnapshot(now));
  EXPECT_EQ(now.enable, 0u);
  EXPECT_EQ(now.server, "corp:3128");
  EXPECT_FALSE(fs::exists(data / "proxy_backup.json"));
  EXPECT_FALSE(fs::exists(data / "probe"));
  EXPECT_FALSE(fs::exists(data / "config.json"));
  app.Shutdown();
}

TEST_F(RegistrySandbox, TheUsersOwnSystemProxyIsAConflict) {
  ConflictSources sources = SystemConflictSources();
  sources.running_processes = [] { return std::vector<std::string>{}; };
  // The server text alone is no conflict; the same text with enable 1 is.
  ASSERT_TRUE(platform::WriteProxySettings(Snapshot(0, "corp:3128")));
  EXPECT_EQ(DetectConflictingVpn(sources), Message());
  ASSERT_TRUE(platform::WriteProxySettings(Snapshot(1, "corp:3128")));
  EXPECT_EQ(DetectConflictingVpn(sources).Ru(), Message(TextId::ForeignSystemProxy, "Windows").Ru());
  EXPECT_EQ(DetectConflictingVpn(sources).En(), "Windows system proxy");
}

TEST(ConflictingVpnOnWindows, ARunningClientInCapitalsIsReportedInTheTablesSpelling) {
  ConflictSources sources = SystemConflictSources();
  sources.foreign_system_proxy = [] { return std::string(); };
  // A client already running could satisfy the wait below without the child being noticed.
  if (!DetectConflictingVpn(sources).empty()) GTEST_SKIP() << "a VPN client runs here";
  test::TempDir dir;
  const fs::path core = test::MakeFakeCore(dir.path(), "no_port");
  const fs::path renamed = core.parent_path() / "WIREGUARD.EXE";
  fs::copy_file(core, renamed);
  test::WriteFileBytes(dir / "cfg.json", "{}");
  platform::ChildSpec spec;
  spec.executable = renamed;
  spec.command_line = L"\"" + renamed.wstring() + L"\" run -c \"" + (dir / "cfg.json").wstring() + L"\"";
  platform::ChildProcess child;
  platform::ChildFailure error;
  ASSERT_TRUE(child.Spawn(spec, error)) << error.step << " " << error.code;
  std::string found;
  // Each poll overwrites found, so the last answer is what gets compared, even after a timeout.
  test::WaitUntil([&] { return !(found = DetectConflictingVpn(sources).Ru()).empty(); }, 5000);
  EXPECT_EQ(found, "WireGuard.exe");
  child.Terminate(1);
  // Windows refuses to delete the executable of a running process, so the child must be gone
  // before the directory is.
  child.WaitExit(5000);
}

}  // namespace
}  // namespace velmora
