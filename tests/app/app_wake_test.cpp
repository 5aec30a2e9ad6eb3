// Sleep and network changes as App handles them, with the events injected and a tunnel through
// the stand-in core: a wake-up restarts the core once on the same node with the failure count
// reset and no failover, a storm of changes counts once, no route within the bound leaves the
// failover as it always was, and a latency run cut by the sleep starts again at the wake-up.
#include <gtest/gtest.h>

#include "app_harness.h"
#include "support/port_taken.h"

namespace velmora {
namespace {

using platform::SystemEvent;
using test::AppHarness;

size_t CoreRuns(const std::filesystem::path& exe) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(exe / "core" / "runs", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

ConnEvent ProbeEvent(uint64_t attempt, int latency, int failures) {
  ConnEvent e;
  e.kind = ConnEventKind::Probe;
  e.attempt = attempt;
  e.latency_ms = latency;
  e.failures = failures;
  return e;
}

// Two nodes through the stand-in core, the first connected.
struct WakeRig {
  explicit WakeRig(test::HarnessOptions options = {}) {
    test::MakeFakeCore(exe.path(), "good");
    options.exe_dir = exe.path();
    App& a = h.Start("", options);
    a.AddManualNodes({{"Home", test::TestKey("Home", 2001)}, {"Reserve", test::TestKey("Reserve", 2002)}}, "");
    EXPECT_TRUE(h.SettlePings());
    a.state.nodes[0].ping = 50;
    a.state.nodes[1].ping = 80;
    a.state.selected_url = a.state.nodes[0].url;
    for (int attempt = 0; attempt < 3 && a.tunnel_state != TunnelState::Connected; ++attempt) {
      a.Connect();
      h.DrainUntil([&] { return a.tunnel_state != TunnelState::Connecting; }, std::chrono::seconds(30));
    }
  }
  App& app() { return *h.app; }
  // Drains the queue for ms milliseconds.
  void Run(int ms) {
    h.DrainUntil([] { return false; }, std::chrono::milliseconds(ms));
  }
  test::TempDir exe;
  AppHarness h;
};

TEST(AppWake, AWakeUpRestartsTheCoreOnceOnTheSameNodeWithTheCountReset) {
  WakeRig rig;
  App& app = rig.app();
  ASSERT_EQ(app.tunnel_state, TunnelState::Connected) << app.log.JoinedText(app.IsEnglish()) << test::PortTakenNote(app.log.JoinedText(app.IsEnglish()));
  const std::string home = app.current_url;
  const int port = app.conn->ActivePort();
  const size_t runs = CoreRuns(rig.exe.path());
  // Two probes failed just before the lid closed; one more would start a failover.
  app.HandleConnEvent(ProbeEvent(app.current_attempt, -1, 2));
  ASSERT_EQ(app.Shown(app.status_text), Message(TextId::NodeSilentCount, 2, 3).Ru());

  rig.h.events->Fire(SystemEvent::Suspending);
  rig.Run(50);
  EXPECT_TRUE(app.suspended);
  // A probe that was in flight reports its failure while the machine sleeps: nothing is counted.
  app.HandleConnEvent(ProbeEvent(app.current_attempt, -1, 3));
  EXPECT_FALSE(app.failover_active);
  EXPECT_EQ(app.current_url, home);

  rig.h.events->Fire(SystemEvent::Resumed);
  const std::string line = "Связь восстановлена после сна: туннель перезапущен за ";
  ASSERT_TRUE(rig.h.DrainUntil([&] { return app.log.JoinedText(app.IsEnglish()).find(line) != std::string::npos; }))
      << app.log.JoinedText(app.IsEnglish());
  EXPECT_FALSE(app.suspended);
  EXPECT_EQ(CoreRuns(rig.exe.path()), runs + 1);
  EXPECT_EQ(app.conn->ActivePort(), port);
  EXPECT_EQ(app.current_url, home);
  EXPECT_EQ(app.state.selected_url, home);
  EXPECT_FALSE(app.failover_active);
  EXPECT_EQ(app.tunnel_state, TunnelState::Connected);
  // The count starts again from nothing and the first probe follows at once, not 5 s later.
  ASSERT_TRUE(rig.h.DrainUntil([&] { return app.Shown(app.status_text).rfind("Активен: Home [", 0) == 0; }, std::chrono::seconds(3)))
      << app.Shown(app.status_text);
  const std::string log = app.log.JoinedText(app.IsEnglish());
  EXPECT_EQ(Count(log, "Связь восстановлена"), 1u) << log;
  EXPECT_EQ(Count(log, "Auto-Failover"), 0u) << log;
  // The whole line: how long the restart took, in milliseconds.
  const size_t at = log.find(line) + line.size();
  const std::string took = log.substr(at, log.find('\n', at) - at);
  const int ms = std::stoi(took);
  EXPECT_GT(ms, 0) << took;
  EXPECT_EQ(took, std::to_string(ms) + " мс");

  // The English line for an English interface, after a network change this time.
  app.state.settings.lang = "en";
  rig.Run(2100);  // past the merge window of the wake-up
  rig.h.events->Fire(SystemEvent::NetworkChanged);
  ASSERT_TRUE(rig.h.DrainUntil(
      [&] { return app.log.JoinedText(app.IsEnglish()).find("Connection restored after a network change: tunnel restarted in ") !=
                   std::string::npos; }))
      << app.log.JoinedText(app.IsEnglish());
  EXPECT_EQ(CoreRuns(rig.exe.path()), runs + 2);
}

TEST(AppWake, AStormOfChangesCountsOnce) {
  WakeRig rig;
  App& app = rig.app();
  ASSERT_EQ(app.tunnel_state, TunnelState::Connected) << app.log.JoinedText(app.IsEnglish()) << test::PortTakenNote(app.log.JoinedText(app.IsEnglish()));
  const size_t runs = CoreRuns(rig.exe.path());
  // Cable out, Wi-Fi in: interfaces and routes change several times within a second.
  for (int i = 0; i < 6; ++i) {
    rig.h.events->Fire(SystemEvent::NetworkChanged);
    rig.Run(150);
  }
  rig.Run(1000);
  EXPECT_EQ(CoreRuns(rig.exe.path()), runs + 1);
  EXPECT_EQ(Count(app.log.JoinedText(app.IsEnglish()), "Связь восстановлена после смены сети"), 1u) << app.log.JoinedText(app.IsEnglish());
  EXPECT_EQ(app.tunnel_state, TunnelState::Connected);
  // Changes while disconnected restart nothing.
  app.Disconnect();
  ASSERT_TRUE(rig.h.DrainUntil([&] { return app.tunnel_state == TunnelState::Idle; }));
  rig.Run(2100);
  rig.h.events->Fire(SystemEvent::NetworkChanged);
  rig.h.events->Fire(SystemEvent::Resumed);
  rig.Run(500);
  EXPECT_EQ(CoreRuns(rig.exe.path()), runs + 1);
}

TEST(AppWake, NoRouteWithinTheBoundLeavesTheFailoverAsItWas) {
  test::HarnessOptions options;
  options.route_wait_ms = 1000;  // stands for the 20 s bound
  WakeRig rig(options);
  App& app = rig.app();
  ASSERT_EQ(app.tunnel_state, TunnelState::Connected) << app.log.JoinedText(app.IsEnglish()) << test::PortTakenNote(app.log.JoinedText(app.IsEnglish()));
  const size_t runs = CoreRuns(rig.exe.path());
  rig.h.events->route = false;
  rig.h.events->Fire(SystemEvent::Suspending);
  rig.h.events->Fire(SystemEvent::Resumed);
  rig.Run(500);
  EXPECT_TRUE(app.recovery_pending);
  ASSERT_TRUE(rig.h.DrainUntil([&] { return !app.recovery_pending; }, std::chrono::seconds(5)));
  EXPECT_NE(app.log.JoinedText(app.IsEnglish()).find(Message(TextId::NoNetworkAfterWake, 1).Ru()), std::string::npos)
      << app.log.JoinedText(app.IsEnglish());
  EXPECT_EQ(CoreRuns(rig.exe.path()), runs);  // nothing restarted
  // The probes count again: three failures move to the reserve as always.
  for (int failures = 1; failures <= 3; ++failures) app.HandleConnEvent(ProbeEvent(app.current_attempt, -1, failures));
  EXPECT_TRUE(app.failover_active);
  EXPECT_EQ(app.state.selected_url, app.state.nodes[1].url);
}

TEST(AppWake, ALatencyRunCutBySleepStartsAgainAtTheWakeUp) {
  AppHarness h;
  App& app = h.Start("");
  app.AddManualNodes({{"A", test::TestKey("A", 2001)}, {"B", test::TestKey("B", 2002)}}, "");
  ASSERT_TRUE(h.SettlePings());
  h.ping->Close();  // measurements wait at the gate
  app.PingAll();
  ASSERT_GT(app.pings_pending, 0);
  const size_t measured = h.ping->Measured().size();
  h.events->Fire(SystemEvent::Suspending);
  ASSERT_TRUE(h.DrainUntil([&] { return app.suspended; }));
  EXPECT_EQ(app.pings_pending, 0);
  h.ping->Open();  // the cut run's answers arrive late: none of them counts
  h.DrainUntil([] { return false; }, std::chrono::milliseconds(200));
  for (const Node& node : app.state.nodes) EXPECT_EQ(node.ping, kPingNever) << node.name;
  h.events->Fire(SystemEvent::Resumed);
  ASSERT_TRUE(h.DrainUntil([&] { return !app.suspended; }));
  EXPECT_TRUE(h.SettlePings());
  EXPECT_GE(h.ping->Measured().size(), measured + 2);
}

}  // namespace
}  // namespace velmora
