// The system proxy's backup/restore rules over an in-memory settings store: what is saved,
// when the user's settings come back, and when they are left alone.
#include <gtest/gtest.h>

#include "connection/system_proxy.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

using test::TempDir;

class MemoryStore : public ProxySettingsStore {
 public:
  ProxySnapshot settings;
  bool readable = true;
  int writes = 0;
  bool Read(ProxySnapshot& out) override {
    if (!readable) return false;
    out = settings;
    return true;
  }
  bool Write(const ProxySnapshot& s) override {
    ++writes;
    const ProxySnapshot before = settings;
    settings = s;
    if (!s.has_auto) {  // as the system stores do: the automatic configuration stays as it was
      settings.has_auto = before.has_auto;
      settings.auto_detect = before.auto_detect;
      settings.auto_config = before.auto_config;
      settings.auto_config_url = before.auto_config_url;
    }
    // A deleted value reads back as missing and empty.
    if (!settings.has_server) settings.server.clear();
    if (!settings.has_override) settings.override.clear();
    return true;
  }
};

ProxySnapshot Snapshot(uint32_t enable, const char* server, const char* override_list) {
  ProxySnapshot s;
  s.enable = enable;
  s.has_server = server != nullptr;
  s.server = server ? server : "";
  s.has_override = override_list != nullptr;
  s.override = override_list ? override_list : "";
  return s;
}

void ExpectSnapshot(const ProxySnapshot& got, const ProxySnapshot& want, const std::string& label) {
  EXPECT_EQ(got.enable, want.enable) << label;
  EXPECT_EQ(got.server, want.server) << label;
  EXPECT_EQ(got.override, want.override) << label;
  EXPECT_EQ(got.has_server, want.has_server) << label;
  EXPECT_EQ(got.has_override, want.has_override) << label;
}

const ProxySnapshot kUsers = Snapshot(1, "corp-proxy:3128", "*.corp;<local>");

TEST(BypassList, RussianZonesBypassOnlyInMixedAndBypassRoutes) {
  const std::string base =
      "localhost;127.*;10.*;172.16.*;172.17.*;172.18.*;172.19.*;172.2*;172.30.*;172.31.*;192.168.*;<local>";
  EXPECT_EQ(BuildBypassList("mixed"), base + ";*.ru;*.su;*.xn--p1ai");
  EXPECT_EQ(BuildBypassList("bypass"), base + ";*.ru;*.su;*.xn--p1ai");
  EXPECT_EQ(BuildBypassList("global"), base);
  EXPECT_EQ(BuildBypassList("only_blocked"), base);
}

TEST(ProxyBackup, WritesOneLineInKeyOrderAndReadsDefaultsFromAnythingElse) {
  EXPECT_EQ(ProxyBackupJson(Snapshot(1, "h:1", nullptr)),
            "{\"enable\":1,\"has_override\":false,\"has_server\":true,\"override\":\"\",\"server\":\"h:1\"}");
  ExpectSnapshot(ParseProxyBackup(ProxyBackupJson(kUsers)), kUsers, "round trip");
  ExpectSnapshot(ParseProxyBackup("{\"server\":\"прокси:80\",\"has_server\":true}"), Snapshot(0, "прокси:80", nullptr),
                 "partial object");
  for (const char* bad : {"", "{broken", "[1,2]", "\"text\"", "{\"enable\":\"1\",\"has_server\":1,\"server\":5}"}) {
    ExpectSnapshot(ParseProxyBackup(bad), Snapshot(0, nullptr, nullptr), bad);
  }
}

struct ProxyFixture : ::testing::Test {
  TempDir dir;
  MemoryStore store;
  std::filesystem::path backup = dir / "proxy_backup.json";
};

TEST_F(ProxyFixture, ApplySavesTheUsersSettingsOnceAndSetsOurs) {
  store.settings = kUsers;
  SystemProxy proxy(backup, &store);
  ASSERT_TRUE(proxy.Apply("127.0.0.1:10808", "localhost"));
  ExpectSnapshot(store.settings, Snapshot(1, "127.0.0.1:10808", "localhost"), "after first apply");
  ASSERT_TRUE(proxy.Apply("127.0.0.1:10810", "localhost;<local>"));
  ExpectSnapshot(store.settings, Snapshot(1, "127.0.0.1:10810", "localhost;<local>"), "after second apply");
  ExpectSnapshot(ParseProxyBackup(test::ReadFileBytes(backup)), kUsers, "backup holds the first settings");
  EXPECT_TRUE(proxy.Restore());
  ExpectSnapshot(store.settings, kUsers, "restored");
  EXPECT_FALSE(std::filesystem::exists(backup));
}

// Records what SystemProxy tells its companion.
struct RecordingCompanion : ProxyCompanion {
  std::vector<std::string> calls;
  void OursInForce(const std::filesystem::path& data_dir) override { calls.push_back("ours " + data_dir.string()); }
  void UsersBack(const std::filesystem::path& data_dir) override { calls.push_back("back " + data_dir.string()); }
};

// The backup names the servers of ours it stands for: a reconnect on another port keeps the user's
// settings and names the old and the new server (a crash between the two writes leaves the old
// one in force); the companion hears of each change; a backup of an older build, which names none,
// still counts any loopback port as ours.
TEST_F(ProxyFixture, TheBackupNamesOurServersAndTheCompanionFollows) {
  store.settings = kUsers;
  RecordingCompanion companion;
  const std::string dir_text = backup.parent_path().string();
  {
    SystemProxy proxy(backup, &store, &companion);
    ASSERT_TRUE(proxy.Apply("127.0.0.1:10808", "localhost"));
    EXPECT_EQ(ParseAppliedServers(test::ReadFileBytes(backup)), (std::vector<std::string>{"127.0.0.1:10808"}));
    ASSERT_TRUE(proxy.Apply("127.0.0.1:10808", "localhost"));
    ASSERT_TRUE(proxy.Apply("127.0.0.1:10812", "localhost"));
    ASSERT_TRUE(proxy.Apply("127.0.0.1:10814", "localhost"));
    const std::string text = test::ReadFileBytes(backup);
    EXPECT_EQ(ParseAppliedServers(text), (std::vector<std::string>{"127.0.0.1:10812", "127.0.0.1:10814"}));
    ExpectSnapshot(ParseProxyBackup(text), kUsers, "the user's settings stay as first saved");
    EXPECT_EQ(ProxyBackupProblem(text), Message());
  }
  // The crash left the one before in force: still ours.
  store.settings = Snapshot(1, "127.0.0.1:10812", "localhost");
  SystemProxy after_crash(backup, &store, &companion);
  EXPECT_TRUE(after_crash.Restore());
  EXPECT_TRUE(after_crash.PutBack());
  ExpectSnapshot(store.settings, kUsers, "restored after the crash");
  EXPECT_TRUE(after_crash.Restore());  // nothing left: nothing written, the companion told again
  EXPECT_FALSE(after_crash.PutBack());
  EXPECT_EQ(companion.calls, (std::vector<std::string>{"ours " + dir_text, "ours " + dir_text, "ours " + dir_text,
                                                        "ours " + dir_text, "back " + dir_text, "back " + dir_text}));

  store.settings = Snapshot(1, "127.0.0.1:10815", "localhost");
  test::WriteFileBytes(backup, ProxyBackupJson(kUsers));
  SystemProxy older(backup, &store);
  EXPECT_TRUE(older.Restore());
  ExpectSnapshot(store.settings, kUsers, "older backup, loopback server");
  for (const std::string bad : {R"(,"applied_servers":"127.0.0.1:1")", R"(,"applied_servers":[1])",
                                 R"(,"applied_servers":["a","b","c"])", R"(,"applied_servers":["a"])"}) {
    std::string text = ProxyBackupJson(kUsers);
    text.insert(text.size() - 1, bad);
    EXPECT_FALSE(ProxyBackupProblem(text).empty()) << text;
  }
}

TEST_F(ProxyFixture, RestoreTouchesOnlyAProxyThatIsRecognisablyOurs) {
  struct Case {
    std::string label;
    bool applied_in_this_run;  // false: a fresh SystemProxy finds the backup (after a crash)
    ProxySnapshot backup;      // what Apply saved (ignored when corrupt)
    bool corrupt_backup;
    ProxySnapshot in_force;  // what the settings hold when Restore runs
    ProxySnapshot expected;
  };
  const ProxySnapshot ours = Snapshot(1, "127.0.0.1:10808", "localhost");
  const std::vector<Case> cases = {
      {"ours, applied in this run", true, kUsers, false, ours, kUsers},
      {"user switched the proxy off", true, kUsers, false, Snapshot(0, "127.0.0.1:10808", "localhost"),
       Snapshot(0, "127.0.0.1:10808", "localhost")},
      {"another program replaced the server", true, kUsers, false, Snapshot(1, "other:8080", "x"),
       Snapshot(1, "other:8080", "x")},
      {"another loopback port than the one applied", true, kUsers, false, Snapshot(1, "127.0.0.1:10809", "z"),
       Snapshot(1, "127.0.0.1:10809", "z")},
      {"crash recovery, the server the backup names", false, kUsers, false, Snapshot(1, "127.0.0.1:10808", "z"), kUsers},
      // The backup names ours: another loopback proxy is the user's own, set since the crash.
      {"crash recovery, a loopback server the backup does not name", false, kUsers, false,
       Snapshot(1, "127.0.0.1:10815", "localhost"), Snapshot(1, "127.0.0.1:10815", "localhost")},
      {"crash recovery, foreign server", false, kUsers, false, Snapshot(1, "10.0.0.1:3128", "y"),
       Snapshot(1, "10.0.0.1:3128", "y")},
      {"saved settings without an override", true, Snapshot(0, "old:1", nullptr), false, ours,
       Snapshot(0, "old:1", nullptr)},
      {"corrupt backup while ours is in force", false, kUsers, true, ours, Snapshot(0, nullptr, nullptr)},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(backup);
    store.settings = c.backup;
    {
      SystemProxy first(backup, &store);
      ASSERT_TRUE(first.Apply("127.0.0.1:10808", "localhost")) << c.label;
      if (c.applied_in_this_run) {
        store.settings = c.in_force;
        if (c.corrupt_backup) test::WriteFileBytes(backup, "{\"enable\":");
        EXPECT_EQ(first.Restore(), !c.corrupt_backup) << c.label;
        ExpectSnapshot(store.settings, c.expected, c.label);
        EXPECT_FALSE(std::filesystem::exists(backup)) << c.label;
        EXPECT_TRUE(first.AppliedServer().empty()) << c.label;
        continue;
      }
    }
    store.settings = c.in_force;
    if (c.corrupt_backup) test::WriteFileBytes(backup, "{\"enable\":");
    SystemProxy after_crash(backup, &store);
    // A corrupt backup is reported, and kept aside rather than deleted.
    EXPECT_EQ(after_crash.Restore(), !c.corrupt_backup) << c.label;
    ExpectSnapshot(store.settings, c.expected, c.label);
    EXPECT_FALSE(std::filesystem::exists(backup)) << c.label;
    EXPECT_EQ(std::filesystem::exists(after_crash.SetAsidePath()), c.corrupt_backup) << c.label;
    std::filesystem::remove(after_crash.SetAsidePath());
  }
}

// A Windows user with a configuration script and auto-detect switched on.
ProxySnapshot WithAutoConfiguration(ProxySnapshot s) {
  s.has_auto = true;
  s.auto_detect = true;
  s.auto_config = true;
  s.auto_config_url = "http://wpad.corp/proxy.pac";
  return s;
}

void ExpectAuto(const ProxySnapshot& got, bool detect, bool config, const std::string& url, const std::string& label) {
  EXPECT_TRUE(got.has_auto) << label;
  EXPECT_EQ(got.auto_detect, detect) << label;
  EXPECT_EQ(got.auto_config, config) << label;
  EXPECT_EQ(got.auto_config_url, url) << label;
}

TEST(ProxyBackup, KeepsTheAutomaticConfigurationAsOptionalMembers) {
  const ProxySnapshot user = WithAutoConfiguration(Snapshot(0, nullptr, nullptr));
  EXPECT_EQ(ProxyBackupJson(user),
            "{\"auto_config\":true,\"auto_config_url\":\"http://wpad.corp/proxy.pac\",\"auto_detect\":true,"
            "\"enable\":0,\"has_override\":false,\"has_server\":false,\"override\":\"\",\"server\":\"\"}");
  ProxySnapshot back = ParseProxyBackup(ProxyBackupJson(user));
  ExpectSnapshot(back, user, "round trip");
  ExpectAuto(back, true, true, "http://wpad.corp/proxy.pac", "round trip");
  // Written by an older build: the five members only, so nothing about automatic configuration.
  EXPECT_FALSE(ParseProxyBackup(ProxyBackupJson(kUsers)).has_auto);
  EXPECT_FALSE(
      ParseProxyBackup("{\"enable\":1,\"has_override\":false,\"has_server\":true,\"override\":\"\",\"server\":\"h:1\"}")
          .has_auto);
}

TEST_F(ProxyFixture, AutomaticConfigurationIsOffWhileConnectedAndComesBack) {
  store.settings = WithAutoConfiguration(kUsers);
  SystemProxy proxy(backup, &store);
  ASSERT_TRUE(proxy.Apply("127.0.0.1:10808", "localhost"));
  ExpectSnapshot(store.settings, Snapshot(1, "127.0.0.1:10808", "localhost"), "connected");
  ExpectAuto(store.settings, false, false, "", "connected");
  EXPECT_TRUE(proxy.Restore());
  ExpectSnapshot(store.settings, kUsers, "restored");
  ExpectAuto(store.settings, true, true, "http://wpad.corp/proxy.pac", "restored");

  // A backup an older build wrote (while it left the automatic configuration alone) restores
  // the five values and leaves the automatic configuration as it is now.
  store.settings = Snapshot(1, "127.0.0.1:10808", "localhost");
  store.settings.has_auto = true;
  store.settings.auto_config_url = "http://set.meanwhile/p.pac";
  test::WriteFileBytes(backup, ProxyBackupJson(kUsers));
  SystemProxy next_start(backup, &store);
  EXPECT_TRUE(next_start.Restore());
  ExpectSnapshot(store.settings, kUsers, "older backup");
  ExpectAuto(store.settings, false, false, "http://set.meanwhile/p.pac", "older backup");
}

TEST_F(ProxyFixture, ABackupThatCannotBeAppliedIsReportedAndKeptAside) {
  const ProxySnapshot ours = Snapshot(1, "127.0.0.1:10808", "localhost");
  const std::string good_tail = R"(,"has_override":true,"has_server":true,"override":"<local>")";
  // Backups as Apply never writes them: garbage, wrong types, values that are no proxy setting.
  const std::vector<std::string> unusable = {
      "garbage",
      "[1,2]",
      R"({"enable":1})",
      R"({"enable":"1","has_override":true,"has_server":true,"override":"","server":"a:1"})",
      R"({"enable":-1,"has_override":true,"has_server":true,"override":"","server":"a:1"})",
      R"({"enable":4294967296,"has_override":true,"has_server":true,"override":"","server":"a:1"})",
      R"({"enable":1,"has_override":1,"has_server":true,"override":"","server":"a:1"})",
      R"({"enable":1,"server":"evil\nhost:99999999999")" + good_tail + "}",
      R"({"enable":1,"server":"host:99999999999")" + good_tail + "}",
      R"({"enable":1,"server":"host:80x")" + good_tail + "}",
      R"({"enable":1,"server":"two words:80")" + good_tail + "}",
      R"({"enable":1,"server":"[::1:80")" + good_tail + "}",
      R"({"enable":1,"server":"a:1","has_override":true,"has_server":true,"override":"x\u001b[2J"})",
      R"({"enable":1,"server":"a:1")" + good_tail + R"(,"auto_detect":"yes"})",
      R"({"enable":1,"server":"a:1")" + good_tail + R"(,"auto_config_url":"http://x/\u0007"})",
  };
  for (const std::string& text : unusable) {
    EXPECT_FALSE(ProxyBackupProblem(text).empty()) << text;
    for (const bool ours_in_force : {true, false}) {
      const ProxySnapshot foreign = Snapshot(1, "10.0.0.1:3128", "y");
      store.settings = ours_in_force ? ours : foreign;
      test::WriteFileBytes(backup, text);
      SystemProxy proxy(backup, &store);
      EXPECT_FALSE(proxy.Restore()) << text;
      EXPECT_NE(proxy.LastError().Ru().find("не применима"), std::string::npos) << proxy.LastError().Ru();
      EXPECT_FALSE(std::filesystem::exists(backup)) << text;
      EXPECT_EQ(test::ReadFileBytes(proxy.SetAsidePath()), text) << text;
      // Ours would point every program at a dead port: switched off. Anyone else's is left alone.
      ExpectSnapshot(store.settings, ours_in_force ? Snapshot(0, nullptr, nullptr) : foreign, text);
    }
  }
  // Every form a user's own settings take is applied.
  for (const std::string server : {"corp:3128", "http=a:1;https=b:2;socks=c:1080", "[::1]:8080", "http://proxy:3128",
                                   "proxy", "прокси.рф:8080", "gnome-host:0", ""}) {
    ProxySnapshot saved = Snapshot(1, server.c_str(), "*.corp;<local>");
    EXPECT_EQ(ProxyBackupProblem(ProxyBackupJson(saved)), Message()) << server;
    store.settings = ours;
    test::WriteFileBytes(backup, ProxyBackupJson(saved));
    SystemProxy proxy(backup, &store);
    EXPECT_TRUE(proxy.Restore()) << server << ": " << proxy.LastError().Ru();
    ExpectSnapshot(store.settings, saved, server);
    EXPECT_FALSE(std::filesystem::exists(backup)) << server;
  }
  EXPECT_EQ(ProxyBackupProblem(ProxyBackupJson(WithAutoConfiguration(kUsers))), Message());
}

TEST_F(ProxyFixture, ABackupThatIsNoRegularFileIsKeptAsideToo) {
  std::filesystem::create_directories(backup / "inside");
  store.settings = Snapshot(1, "127.0.0.1:10808", "localhost");
  SystemProxy proxy(backup, &store);
  EXPECT_FALSE(proxy.Restore());
  EXPECT_TRUE(std::filesystem::is_directory(proxy.SetAsidePath() / "inside"));
  EXPECT_FALSE(std::filesystem::exists(backup));
  ExpectSnapshot(store.settings, Snapshot(0, nullptr, nullptr), "switched off");
}

TEST_F(ProxyFixture, RestoreWithoutBackupChangesNothing) {
  store.settings = Snapshot(1, "127.0.0.1:10808", "localhost");
  SystemProxy proxy(backup, &store);
  EXPECT_TRUE(proxy.Restore());
  EXPECT_EQ(store.writes, 0);
  ExpectSnapshot(store.settings, Snapshot(1, "127.0.0.1:10808", "localhost"), "untouched");
}

TEST_F(ProxyFixture, ApplyChangesNothingWhenSettingsOrBackupCannotBeHandled) {
  store.settings = kUsers;
  store.readable = false;
  SystemProxy unreadable(backup, &store);
  EXPECT_FALSE(unreadable.Apply("127.0.0.1:10808", "localhost"));
  EXPECT_FALSE(std::filesystem::exists(backup));
  EXPECT_EQ(store.writes, 0);

  // The backup cannot be written (its folder is a file): the user's settings stay in force.
  store.readable = true;
  test::WriteFileBytes(dir / "blocker", "x");
  SystemProxy no_backup(dir / "blocker" / "proxy_backup.json", &store);
  EXPECT_FALSE(no_backup.Apply("127.0.0.1:10808", "localhost"));
  EXPECT_EQ(store.writes, 0);
  ExpectSnapshot(store.settings, kUsers, "untouched");
}

}  // namespace
}  // namespace velmora
