// App construction: the leftovers of an earlier run cleaned, the start log lines, the first
// latency run together with auto-connect, and a shutdown that runs once.
#include <gtest/gtest.h>

#include "base/path_text.h"
#include "platform/child_process.h"
#include "app_harness.h"
#include "support/test_os.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

using test::AppHarness;

// The number goes into both the host and the fragment, so Key(2) names host h2 and label N2. Equal
// numbers give equal strings, which lets a test compare current_url with a freshly built key.
std::string Key(int n) { return "trojan://pw@h" + std::to_string(n) + ".example:443#N" + std::to_string(n); }

// The second node is the selected one, so a test can tell "connects to the selection" from
// "connects to the first in the list".
std::string TwoNodes(bool autoconnect) {
  return R"({"servers":[{"name":"A","url":")" + Key(1) + R"("},{"name":"B","url":")" + Key(2) +
         R"("}],"selected_url":")" + Key(2) + R"(","settings":{"autoconnect":)" + (autoconnect ? "true" : "false") + "}}";
}

// The leftovers are written before Start because the cleaning happens while the App is being
// built. The nested sub directory makes a removal that handles only plain files or empty
// directories fail.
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

// App is built here without the harness's Start, so the test supplies its own options and
// endpoints. Two levels of the data path are missing, which means that creating just the last one
// would not be enough.
TEST(AppStart, CreatesAMissingDataDirectory) {
  test::TempDir dir;
  AppOptions o;
  o.exe_dir = dir.path();
  o.data_dir = dir / "deep" / "VelmoraVPN";
  // An empty process list keeps the VPN clients running on the test machine out of the result.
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
  EXPECT_EQ(app.Shown(app.status_text), Message(TextId::StartingTunnel, "B").Ru());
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

// B is starred in the middle of the list: it moves to the front, and A keeps its place ahead of C.
TEST(AppStart, LoadedNodesAreOrderedFavouritesFirst) {
  AppHarness h;
  App& app = h.Start(R"({"servers":[{"name":"A","url":"a"},{"name":"B","url":"b","fav":true},{"name":"C","url":"c"}]})");
  ASSERT_EQ(app.state.nodes.size(), 3u);
  EXPECT_EQ(app.state.nodes[0].url, "b");
  EXPECT_EQ(app.state.nodes[1].url, "a");
}

// A long list is read after the start: the settings and the screen are there at once, the list
// arrives through the queue, nothing is added or saved before it, and a save asked for meanwhile
// is made with it. A Reset meanwhile drops the list; a shutdown meanwhile waits for it and keeps
// it; a file of the older layout (the list first) is read whole at once.
TEST(AppStart, AListReadAfterTheStartArrivesAndKeepsWhatWasChangedMeanwhile) {
  StoredState stored;
  for (int i = 1; i <= 3; ++i) {
    Node n;
    n.name = "N" + std::to_string(i);
    n.url = Key(i);
    n.fav = i == 3;
    stored.nodes.push_back(n);
  }
  stored.selected_url = Key(2);
  stored.settings.lang = "en";
  const std::string file = CompactServersText(stored);
  test::HarnessOptions later;
  later.list_after_start_min_bytes = 0;
  auto urls = [](const std::vector<Node>& nodes) {
    std::vector<std::string> out;
    for (const Node& n : nodes) out.push_back(n.url);
    return out;
  };
  {
    AppHarness h;
    h.ping->Close();
    App& app = h.Start(file, later);
    EXPECT_TRUE(app.list_loading);
    EXPECT_TRUE(app.state.nodes.empty());
    EXPECT_EQ(app.state.settings.lang, "en");
    EXPECT_EQ(app.state.selected_url, Key(2));
    EXPECT_EQ(app.screen, Screen::kTunnel);
    EXPECT_EQ(app.pings_pending, 0);
    app.ImportText(Key(9), "clipboard", "");
    app.state.settings.theme = "#123456";
    app.SaveState();
    EXPECT_EQ(test::ReadFileBytes(h.dir / "data" / "servers.json"), file);
    ASSERT_TRUE(h.DrainUntil([&app] { return !app.list_loading; }));
    EXPECT_EQ(urls(app.state.nodes), (std::vector<std::string>{Key(3), Key(1), Key(2)}));
    EXPECT_EQ(app.state.settings.theme, "#123456");
    EXPECT_EQ(app.pings_pending, 3);
    const StoredState saved = h.Stored();
    EXPECT_EQ(urls(saved.nodes), urls(app.state.nodes));
    EXPECT_EQ(saved.settings.theme, "#123456");
  }
  {
    AppHarness h;
    App& app = h.Start(file, later);
    app.ResetAll();
    ASSERT_TRUE(h.DrainUntil([&app] { return !app.list_loading; }));
    EXPECT_TRUE(app.state.nodes.empty());
    EXPECT_EQ(app.screen, Screen::kImport);
    EXPECT_TRUE(h.Stored().nodes.empty());
  }
  {
    AppHarness h;
    App& app = h.Start(file, later);
    app.state.settings.theme = "#654321";
    app.SaveState();
    app.Shutdown();
    const StoredState saved = LoadServers(h.dir / "data" / "servers.json");
    EXPECT_EQ(saved.nodes.size(), 3u);
    EXPECT_EQ(saved.settings.theme, "#654321");
  }
  {
    AppHarness h;
    App& app = h.Start(SerializeServers(stored), later);
    EXPECT_FALSE(app.list_loading);
    EXPECT_EQ(app.state.nodes.size(), 3u);
  }
}

TEST(AppShutdown, RunsOnce) {
  AppHarness h;
  App& app = h.Start(TwoNodes(false));
  // Stored and live state are compared as a whole below, pings included, so the measurements must
  // be finished before the shutdown saves.
  ASSERT_TRUE(h.SettlePings());
  app.Shutdown();
  EXPECT_TRUE(app.ShutdownDone());
  EXPECT_EQ(h.Stored(), app.state);
  // With the file gone, a second save would show itself by creating it again.
  std::filesystem::remove(app.servers_path);
  app.Shutdown();  // the second call saves nothing
  EXPECT_FALSE(std::filesystem::exists(app.servers_path));
}

}  // namespace
}  // namespace velmora
