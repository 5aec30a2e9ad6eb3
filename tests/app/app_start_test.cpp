// App construction: the leftovers of an earlier run cleaned, the start log lines, the first
// latency run together with auto-connect, and a shutdown that runs once.
#include <gtest/gtest.h>

#include "base/path_text.h"
#include "platform/child_process.h"
#include "app_harness.h"
#include "support/test_os.h"

namespace velmora {
namespace {

using test::AppHarness;

std::string Key(int n) { return "trojan://pw@h" + std::to_string(n) + ".example:443#N" + std::to_string(n); }

std::string TwoNodes(bool autoconnect) {
  return R"({"servers":[{"name":"A","url":")" + Key(1) + R"("},{"name":"B","url":")" + Key(2) +
         R"("}],"selected_url":")" + Key(2) + R"(","settings":{"autoconnect":)" + (autoconnect ? "true" : "false") + "}}";
}

TEST(AppStart, RemovesTheLastRunsConfigAndProbeDirectory) {
  AppHarness h;
  std::filesystem::create_directories(h.dir / "data" / "probe" / "sub");
  test::WriteFileBytes(h.dir / "data" / "probe" / "probe_single_21080.json", "{}");
  test::WriteFileBytes(h.dir / "data" / "probe" / "sub" / "x", "x");
  test::WriteFileBytes(h.dir / "data" / "config.json", "{\"stale\":true}");
  App& app = h.Start();
  EXPECT_FALSE(std::filesystem::exists(h.dir / "data" / "probe"));
  EXPECT_FALSE(std::filesystem::exists(h.dir / "data" / "config.json"));
  EXPECT_EQ(app.data_dir, h.dir / "data");
}

TEST(AppStart, CreatesAMissingDataDirectory) {
  test::TempDir dir;
  AppOptions o;
  o.exe_dir = dir.path();
  o.data_dir = dir / "deep" / "VelmoraVPN";
  o.conflicts.running_processes = [] { return std::vector<std::string>{}; };
  test::UseLoopbackEndpoints();
  App app(nullptr, 1.0f, Fonts{}, false, std::move(o));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "deep" / "VelmoraVPN"));
  app.Shutdown();
  EXPECT_TRUE(std::filesystem::exists(dir / "deep" / "VelmoraVPN" / "servers.json"));
}

TEST(AppStart, LogsTheMissingCoreAndHowItWasStarted) {
  struct Case {
    bool autostart;
    std::string line;
  };
  // The autostart in the system's own word: Windows' logon task, or the desktop session's.
  const std::string started_by = test::IsWindowsBuild() ? "автозапуск Windows" : "автозапуск сеанса";
  for (const Case& c : {Case{false, "Клиент запущен.\n"}, Case{true, "Клиент запущен (" + started_by + ").\n"}}) {
    AppHarness h;
    App& app = h.Start("", {}, c.autostart);
    const std::string log = app.log.JoinedText(app.IsEnglish());
    // Both places the client looks in are named: beside the program and in the data directory.
    const std::string core = "xray" + platform::ExecutableSuffix();
    const std::string warning = "ВНИМАНИЕ: не найден " + PathToUtf8(h.dir / "core" / core) + " и " +
                                PathToUtf8(h.dir / "data" / "core" / core) + " — подключение невозможно.";
    const size_t warned = log.find(warning);
    const size_t started = log.find(c.line);
    ASSERT_NE(warned, std::string::npos) << log;
    ASSERT_NE(started, std::string::npos) << log;
    EXPECT_LT(warned, started);
    EXPECT_TRUE(app.update_check_started);
  }
}

// A core found without its site and address databases is told apart in the log from one with them.
TEST(AppStart, LogsACoreFoundWithoutItsDataFiles) {
  struct Case {
    std::vector<std::string> files;
    std::string missing;  // empty: no warning
  };
  for (const Case& c : {Case{{}, "geoip.dat и geosite.dat"}, Case{{"geoip.dat"}, "geosite.dat"},
                        Case{{"geoip.dat", "geosite.dat"}, ""}}) {
    AppHarness h;
    const std::filesystem::path core = test::MakeFakeCore(h.dir / "data", "good");
    for (const std::string& file : c.files) test::WriteFileBytes(core.parent_path() / file, "data");
    App& app = h.Start();
    const std::string log = app.log.JoinedText(app.IsEnglish());
    SCOPED_TRACE(log);
    EXPECT_EQ(log.find("не найден"), std::string::npos);
    const std::string warning = "ВНИМАНИЕ: рядом с ядром " + PathToUtf8(core) + " нет ";
    if (c.missing.empty()) {
      EXPECT_EQ(log.find(warning), std::string::npos);
    } else {
      EXPECT_NE(log.find(warning + c.missing + " — правила маршрутизации по geoip:/geosite: работать не будут.\n"),
                std::string::npos);
    }
  }
}

TEST(AppStart, WithNodesAndAutoconnectMeasuringAndConnectingStartTogether) {
  AppHarness h;
  h.ping->Close();
  App& app = h.Start(TwoNodes(true));
  EXPECT_EQ(app.screen, Screen::kTunnel);
  EXPECT_EQ(app.pings_pending, 2);
  EXPECT_EQ(app.tunnel_state, TunnelState::Connecting);
  EXPECT_EQ(app.current_url, Key(2));  // the selected node
  EXPECT_EQ(app.Shown(app.status_text), "Запуск туннеля: B...");
  EXPECT_NE(app.current_attempt, 0u);
}

TEST(AppStart, WithoutAutoconnectOnlyMeasuresAndAnEmptyListDoesNeither) {
  AppHarness h;
  App& app = h.Start(TwoNodes(false));
  EXPECT_EQ(app.pings_pending, 2);
  EXPECT_EQ(app.tunnel_state, TunnelState::Idle);

  AppHarness empty;
  App& none = empty.Start(R"({"servers":[],"settings":{"autoconnect":true}})");
  EXPECT_EQ(none.screen, Screen::kImport);
  EXPECT_EQ(none.pings_pending, 0);
  EXPECT_EQ(none.tunnel_state, TunnelState::Idle);
  EXPECT_TRUE(empty.methods.empty());
}

TEST(AppStart, LoadedNodesAreOrderedFavouritesFirst) {
  AppHarness h;
  App& app = h.Start(R"({"servers":[{"name":"A","url":"a"},{"name":"B","url":"b","fav":true},{"name":"C","url":"c"}]})");
  ASSERT_EQ(app.state.nodes.size(), 3u);
  EXPECT_EQ(app.state.nodes[0].url, "b");
  EXPECT_EQ(app.state.nodes[1].url, "a");
}

TEST(AppShutdown, RunsOnce) {
  AppHarness h;
  App& app = h.Start(TwoNodes(false));
  ASSERT_TRUE(h.SettlePings());
  app.Shutdown();
  EXPECT_TRUE(app.ShutdownDone());
  EXPECT_EQ(h.Stored(), app.state);
  std::filesystem::remove(app.servers_path);
  app.Shutdown();  // the second call saves nothing
  EXPECT_FALSE(std::filesystem::exists(app.servers_path));
}

}  // namespace
}  // namespace velmora
