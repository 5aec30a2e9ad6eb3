// Latency runs through App: results applied as they arrive, a newer run superseding an older
// one, the worker limit, keys that cannot be measured, the best node and the quiet re-measure.
#include <gtest/gtest.h>

#include "app_harness.h"

namespace velmora {
namespace {

using test::AppHarness;
using test::ScriptedPing;

std::string Key(int n) { return "trojan://pw@h" + std::to_string(n) + ".example:443#N" + std::to_string(n); }
std::string Host(int n) { return "h" + std::to_string(n) + ".example"; }

bool WaitFor(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

KeyList Keys(int count) {
  KeyList keys;
  for (int i = 1; i <= count; ++i) keys.push_back({"N" + std::to_string(i), Key(i)});
  return keys;
}

TEST(AppPingAll, ResultsArriveOneByOneAndOnlyTheCompleteRunSaves) {
  AppHarness h;
  h.ping->SetLatency(Host(1), 15);
  h.ping->SetLatency(Host(2), 25);
  h.ping->Hold(Host(2));
  App& app = h.Start();
  app.state.settings.ping_method = "tcp";
  app.state.settings.url_target = 1;
  app.AddManualNodes(Keys(2), "");
  EXPECT_EQ(app.pings_pending, 2);
  ASSERT_TRUE(h.DrainUntil([&] { return app.state.nodes[0].ping == 15; }));
  EXPECT_EQ(app.state.nodes[1].ping, -2);
  EXPECT_EQ(app.pings_pending, 1);
  EXPECT_EQ(h.Stored().nodes[0].ping, -2);  // not saved before the run is complete
  h.ping->Release(Host(2));
  ASSERT_TRUE(h.SettlePings());
  EXPECT_EQ(app.state.nodes[1].ping, 25);
  EXPECT_EQ(h.Stored(), app.state);

  // The provider was made for the setting, with the core and a created probe directory.
  ASSERT_EQ(h.methods.size(), 1u);
  EXPECT_EQ(h.methods[0], "tcp");
  EXPECT_EQ(h.contexts[0].probe_dir, h.dir / "data" / "probe");
  EXPECT_TRUE(std::filesystem::is_directory(h.contexts[0].probe_dir));
  EXPECT_EQ(h.contexts[0].core_path, app.conn->CorePath());
  EXPECT_EQ(h.contexts[0].url_target, 1);
}

TEST(AppPingAll, ASecondRunSupersedesTheFirst) {
  AppHarness h;
  h.ping->Close();
  App& app = h.Start();
  app.AddManualNodes(Keys(2), "");  // run 1, its workers held
  ASSERT_TRUE(WaitFor([&] { return h.ping->Running() == 2; }));
  auto first = h.ping;
  first->SetLatency(Host(1), 11);
  first->SetLatency(Host(2), 12);

  h.ping = std::make_shared<ScriptedPing>();
  h.ping->SetLatency(Host(1), 21);
  h.ping->SetLatency(Host(2), 22);
  h.ping->Close();
  app.PingAll();  // run 2
  EXPECT_EQ(app.pings_pending, 2);
  ASSERT_TRUE(WaitFor([&] { return h.ping->Running() == 2; }));

  first->Open();
  ASSERT_TRUE(WaitFor([&] { return first->Running() == 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  app.ui_queue->Drain();
  // The first run's late results change nothing and save nothing.
  EXPECT_EQ(app.state.nodes[0].ping, -2);
  EXPECT_EQ(app.pings_pending, 2);
  EXPECT_EQ(h.Stored().nodes[0].ping, -2);
  // Its workers stopped at the stale run number instead of taking more jobs.
  EXPECT_EQ(first->Measured().size(), 2u);

  h.ping->Open();
  ASSERT_TRUE(h.SettlePings());
  EXPECT_EQ(app.state.nodes[0].ping, 21);
  EXPECT_EQ(app.state.nodes[1].ping, 22);
  EXPECT_EQ(h.Stored(), app.state);
}

TEST(AppPingAll, NeverMoreWorkersThanTheProviderAllowsOrThanJobs) {
  struct Case {
    int max_parallel;
    int nodes;
    int workers;
  };
  const Case cases[] = {{4, 2, 2}, {3, 10, 3}, {4, 10, 4}};
  for (const Case& c : cases) {
    AppHarness h;
    h.ping = std::make_shared<ScriptedPing>(c.max_parallel);
    h.ping->Close();
    App& app = h.Start();
    app.AddManualNodes(Keys(c.nodes), "");
    ASSERT_TRUE(WaitFor([&] { return h.ping->Running() == c.workers; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(h.ping->Running(), c.workers) << c.max_parallel << "/" << c.nodes;
    h.ping->Open();
    ASSERT_TRUE(h.SettlePings());
    EXPECT_EQ(h.ping->Peak(), c.workers);
    EXPECT_EQ(h.ping->Measured().size(), static_cast<size_t>(c.nodes));
  }
}

TEST(AppPingAll, UnparsableKeysGetMinusOneWithoutAMeasurementAndDuplicatesShareResults) {
  AppHarness h;
  h.ping->SetLatency(Host(1), 30);
  const std::string file = R"({"servers":[
    {"name":"bad","url":"vless://no-port"},
    {"name":"a","url":")" + Key(1) + R"("},
    {"name":"weird","url":"hello"},
    {"name":"a again","url":")" + Key(1) + R"("}]})";
  App& app = h.Start(file);  // start-up itself starts the run
  EXPECT_EQ(app.screen, Screen::kTunnel);
  ASSERT_TRUE(h.SettlePings());
  EXPECT_EQ(app.state.nodes[0].ping, -1);
  EXPECT_EQ(app.state.nodes[1].ping, 30);
  EXPECT_EQ(app.state.nodes[2].ping, -1);
  EXPECT_EQ(app.state.nodes[3].ping, 30);
  for (const std::string& host : h.ping->Measured()) EXPECT_EQ(host, Host(1));
  EXPECT_EQ(h.Stored(), app.state);
}

TEST(AppPingAll, ResultsFollowTheirKeyAcrossDeletionsAndForDeletedNodesAreDropped) {
  AppHarness h;
  for (int n = 1; n <= 4; ++n) h.ping->SetLatency(Host(n), 10 * n);
  h.ping->Hold(Host(2));
  h.ping->Hold(Host(3));
  App& app = h.Start();
  app.AddManualNodes(Keys(4), "");
  ASSERT_TRUE(h.DrainUntil([&] { return app.pings_pending == 2; }));
  // Node 2 goes while measured: node 3 moves up into its place and node 4 after it.
  app.DeleteNode(Key(2));
  ASSERT_EQ(app.state.nodes.size(), 3u);
  h.ping->Release(Host(2));
  h.ping->Release(Host(3));
  ASSERT_TRUE(h.SettlePings());
  EXPECT_EQ(app.state.nodes[0].ping, 10);
  EXPECT_EQ(app.state.nodes[1].url, Key(3));
  EXPECT_EQ(app.state.nodes[1].ping, 30);
  EXPECT_EQ(app.state.nodes[2].ping, 40);
  EXPECT_EQ(h.Stored(), app.state);  // the run's end was saved with the survivors only
}

TEST(AppBestNode, PicksTheFastestPositiveOrStartsMeasuring) {
  AppHarness h;
  App& app = h.Start();
  app.AddManualNodes(Keys(3), "");
  ASSERT_TRUE(h.SettlePings());

  app.state.nodes[0].ping = 0;
  app.state.nodes[1].ping = -1;
  app.state.nodes[2].ping = -2;
  const size_t runs = h.methods.size();
  app.SelectBestNode();
  EXPECT_EQ(app.Shown(app.toast_text), Message(TextId::MeasuringLatency).Ru());
  EXPECT_EQ(h.methods.size(), runs + 1);
  EXPECT_EQ(app.state.selected_url, Key(1));
  ASSERT_TRUE(h.SettlePings());

  app.state.settings.lang = "en";
  app.SelectBestNode();
  EXPECT_EQ(app.Shown(app.toast_text), "Measuring latency...");
  ASSERT_TRUE(h.SettlePings());

  app.state.nodes[0].ping = 90;
  app.state.nodes[1].ping = 45;
  app.state.nodes[2].ping = 45;
  app.nodes_open = true;
  app.SelectBestNode();
  EXPECT_EQ(app.state.selected_url, Key(2));
  EXPECT_EQ(app.Shown(app.toast_text), "Best node: 45 ms");
  EXPECT_FALSE(app.nodes_open);
  EXPECT_EQ(h.Stored().selected_url, Key(2));
  app.state.settings.lang = "ru";
  app.SelectBestNode();
  EXPECT_EQ(app.Shown(app.toast_text), Message(TextId::BestNodeToast, 45).Ru());
  EXPECT_EQ(app.tunnel_state, TunnelState::Idle);  // idle: no connection

  // Connected: the tunnel moves to the best node.
  app.state.selected_url = Key(1);
  app.Connect();
  ConnEvent connected;
  connected.kind = ConnEventKind::Connected;
  connected.attempt = app.current_attempt;
  connected.text = "N1";
  app.HandleConnEvent(connected);
  const uint64_t attempt = app.current_attempt;
  app.SelectBestNode();
  EXPECT_NE(app.current_attempt, attempt);
  EXPECT_EQ(app.current_url, Key(2));
}

TEST(AppQuietPing, MeasuresTheSelectedNodeOnlyWhenIdleOnTheMainScreenWithNoRun) {
  AppHarness h;
  App& app = h.Start();
  app.AddManualNodes(Keys(2), "");
  ASSERT_TRUE(h.SettlePings());
  app.state.selected_url = Key(2);
  h.ping->SetLatency(Host(2), 33);
  const std::string before = test::ReadFileBytes(app.servers_path);

  struct Case {
    Screen screen;
    TunnelState tunnel;
    int pending;
  };
  const Case refused[] = {{Screen::kImport, TunnelState::Idle, 0},
                          {Screen::kSettings, TunnelState::Idle, 0},
                          {Screen::kTunnel, TunnelState::Connected, 0},
                          {Screen::kTunnel, TunnelState::Connecting, 0},
                          {Screen::kTunnel, TunnelState::Idle, 1}};
  for (const Case& c : refused) {
    app.screen = c.screen;
    app.tunnel_state = c.tunnel;
    app.pings_pending = c.pending;
    app.PingSelectedQuiet();
  }
  app.screen = Screen::kTunnel;
  app.tunnel_state = TunnelState::Idle;
  app.pings_pending = 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  app.ui_queue->Drain();
  EXPECT_EQ(h.ping->Measured().size(), 2u);  // only the run's two

  app.PingSelectedQuiet();
  ASSERT_TRUE(h.DrainUntil([&] { return app.state.nodes[1].ping == 33; }));
  EXPECT_EQ(app.state.nodes[0].ping, -1);
  EXPECT_EQ(test::ReadFileBytes(app.servers_path), before);  // a quiet result is not saved
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

using test::AppHarness;
using test::ScriptedPing;

// A long list: opening the panel measures only results older than ten minutes or missing, the
// rows in view first, and nothing while a run is under way; PingAll still measures every node.
TEST(AppPanelPing, OpeningALongListMeasuresOnlyStaleResultsRowsInViewFirst) {
  AppHarness h;
  test::HarnessOptions options;
  options.panel_measures_all_max_nodes = 0;  // every list counts as long
  App& app = h.Start("", options);
  app.AddManualNodes(Keys(5), "");
  ASSERT_TRUE(h.SettlePings());
  ASSERT_EQ(h.ping->Measured().size(), 5u);
  auto measured_by_next_open = [&](const std::vector<int>& first_rows) {
    h.ping = std::make_shared<ScriptedPing>(1);  // one at a time: measured in the run's order
    app.PingOnPanelOpen(first_rows);
    EXPECT_TRUE(h.SettlePings());
    std::vector<std::string> hosts = h.ping->Measured();
    return hosts;
  };
  using Hosts = std::vector<std::string>;

  h.clock->store(100.0 + 9 * 60);
  EXPECT_EQ(measured_by_next_open({}), Hosts{});  // all younger than ten minutes

  h.clock->store(100.0 + 11 * 60);
  EXPECT_EQ(measured_by_next_open({3, 1}), (Hosts{Host(4), Host(2), Host(1), Host(3), Host(5)}));

  // Two results gone stale; the fresh node in view is not measured again.
  const double now = h.clock->load();
  app.state.nodes[0].measured_at = now - 601;
  app.state.nodes[2].measured_at = Node::kNeverMeasured;
  EXPECT_EQ(measured_by_next_open({4, 2}), (Hosts{Host(3), Host(1)}));
  EXPECT_NE(app.state.nodes[0].ping, kPingNever);

  // A run under way is left to finish.
  h.ping = std::make_shared<ScriptedPing>();
  h.ping->Close();
  app.PingAll();
  const uint64_t run = app.ping_generation->load();
  h.clock->store(now + 3600);
  app.PingOnPanelOpen({});
  EXPECT_EQ(app.ping_generation->load(), run);
  h.ping->Open();
  ASSERT_TRUE(h.SettlePings());
  EXPECT_EQ(h.ping->Measured().size(), 5u);
}

}  // namespace
}  // namespace velmora
