// The connect flow and the monitor as App applies them: conflict refusal, stale events of
// replaced attempts, disconnect during connecting, probe counting and the failover chain.
// Events are handed to HandleConnEvent directly, as the drained queue would.
#include <gtest/gtest.h>

#include "keys/core_diagnostics.h"

#include "app_harness.h"

namespace velmora {
namespace {

using test::AppHarness;

std::string Key(int n) { return "trojan://pw@h" + std::to_string(n) + ".example:443#N" + std::to_string(n); }

// The defaults describe an event without a measurement: latency -1 and no failures. node_at_fault
// keeps ConnEvent's own default, so a test that depends on it sets it on the returned event.
// Disconnected events are built with attempt 0, as they answer no particular attempt.
ConnEvent Event(ConnEventKind kind, uint64_t attempt, std::string text = {}, int latency = -1, int failures = 0) {
  ConnEvent e;
  e.kind = kind;
  e.attempt = attempt;
  e.text = std::move(text);
  e.latency_ms = latency;
  e.failures = failures;
  return e;
}

// An App with nodes N1..Nn (pings given) and the first selected, the first run settled.
App& StartWithNodes(AppHarness& h, const std::vector<int>& pings, test::HarnessOptions options = {}) {
  App& app = h.Start("", std::move(options));
  KeyList keys;
  for (size_t i = 0; i < pings.size(); ++i) keys.push_back({"N" + std::to_string(i + 1), Key(static_cast<int>(i + 1))});
  app.AddManualNodes(keys, "");
  // Adding nodes starts a latency run, which has to finish before the pings are written below, or
  // a late result would overwrite them. EXPECT is used because ASSERT can't return from a function
  // with a result.
  EXPECT_TRUE(h.SettlePings());
  // Pings are matched to nodes by position, so this relies on the list keeping the order in which
  // the keys were added. Negative values stand for states rather than times: -1 for a node that
  // failed, -2 for one never measured.
  for (size_t i = 0; i < pings.size(); ++i) app.state.nodes[i].ping = pings[i];
  return app;
}

// Brings the tunnel to Connected without a real core. The selection is written directly because
// ChooseNode would itself reconnect a running tunnel. The event is built after Connect has
// returned, so it carries the new attempt's id and isn't dropped as stale.
void ConnectTo(App& app, int n) {
  app.state.selected_url = Key(n);
  app.Connect();
  app.HandleConnEvent(Event(ConnEventKind::Connected, app.current_attempt, "N" + std::to_string(n)));
}

// The list is empty while a conflicting process runs. The selection has to be tested before the
// conflict: in the other order the status would name nekoray.exe instead of staying at the ready
// text.
TEST(AppConnect, NothingSelectedDoesNothingEvenWithAConflict) {
  AppHarness h;
  App& app = h.Start("", {.exe_dir = {}, .running = {"nekoray.exe"}, .foreign_proxy = ""});
  app.Connect();
  EXPECT_EQ(app.tunnel_state, TunnelState::Idle);
  EXPECT_EQ(app.Shown(app.status_text), Message(TextId::ReadyStatus).Ru());
}

TEST(AppConnect, ConflictRefusesAFirstConnectionInBothLanguages) {
  struct Case {
    std::vector<std::string> running;
    std::string proxy;
    const char* lang;
    const char* message;
  };
  // The first case shows that names match without regard to case and are shown in the known
  // spelling: WIREGUARD.EXE is reported as WireGuard.exe, and explorer.exe is no conflict. The
  // third has both kinds of conflict, and the process is named before the proxy.
  const Case cases[] = {
      {{"explorer.exe", "WIREGUARD.EXE"}, "", "ru",
       "Работает другой VPN (WireGuard.exe). Закройте его перед подключением!"},
      {{}, "Системный прокси Windows", "en", "Another VPN is active (Системный прокси Windows). Close it first!"},
      {{"nekoray.exe"}, "Системный прокси Windows", "en", "Another VPN is active (nekoray.exe). Close it first!"},
  };
  for (const Case& c : cases) {
    AppHarness h;
    App& app = StartWithNodes(h, {10}, {.exe_dir = {}, .running = c.running, .foreign_proxy = c.proxy});
    app.state.settings.lang = c.lang;
    app.Connect();
    EXPECT_EQ(app.tunnel_state, TunnelState::Idle);
    // Zero means no attempt is current: the refusal comes before an id is taken, so there is
    // nothing a later event could match.
    EXPECT_EQ(app.current_attempt, 0u);
    EXPECT_EQ(app.Shown(app.status_text), c.message);
    EXPECT_EQ(app.Shown(app.toast_text), c.message);
    // The log has its own sentence, ConnectCancelled, with the refusal as its argument, so the
    // expected line is built by nesting the message already seen in the status and the toast.
    EXPECT_NE(app.log.JoinedText(app.IsEnglish()).find(app.Shown(Message(TextId::ConnectCancelled, c.message))),
              std::string::npos);
  }
}

TEST(AppConnect, ReconnectWhileConnectedSkipsTheConflictTest) {
  AppHarness h;
  App& app = StartWithNodes(h, {10, 20});
  ConnectTo(app, 1);
  ASSERT_EQ(app.tunnel_state, TunnelState::Connected);
  *h.foreign_proxy = "Системный прокси Windows";
  // The proxy appears only once the tunnel is up. It would refuse a first connection, so reaching
  // Connecting below proves that a switch between nodes doesn't repeat the test.
  const uint64_t first = app.current_attempt;
  app.ChooseNode(Key(2));
  EXPECT_EQ(app.tunnel_state, TunnelState::Connecting);
  EXPECT_GT(app.current_attempt, first);
  EXPECT_EQ(app.current_url, Key(2));
  EXPECT_EQ(app.Shown(app.status_text), Message(TextId::StartingTunnel, "N2").Ru());
  // The address and country of the old node no longer hold, so both fields go back to their
  // waiting texts as soon as the new attempt starts.
  EXPECT_EQ(app.Shown(app.ip_text), Message(TextId::IpChecking).Ru());
  EXPECT_EQ(app.Shown(app.country_text), Message(TextId::CountryWaiting).Ru());
}

TEST(AppConnect, EventsOfReplacedAttemptsAreIgnored) {
  AppHarness h;
  App& app = StartWithNodes(h, {10, 20});
  app.Connect();
  const uint64_t first = app.current_attempt;
  app.state.selected_url = Key(2);
  app.Connect();
  const uint64_t second = app.current_attempt;
  ASSERT_NE(first, second);
  // Both outcomes of the first attempt arrive while the second is still connecting. Accepting the
  // first would show a tunnel that isn't there, and accepting the second would end an attempt that
  // is still running; the differing id drops both.
  app.HandleConnEvent(Event(ConnEventKind::Connected, first, "N1"));
  app.HandleConnEvent(Event(ConnEventKind::Failed, first, "old failure"));
  EXPECT_EQ(app.tunnel_state, TunnelState::Connecting);
  EXPECT_EQ(app.Shown(app.status_text), Message(TextId::StartingTunnel, "N2").Ru());
  app.HandleConnEvent(Event(ConnEventKind::Connected, second, "N2"));
  EXPECT_EQ(app.tunnel_state, TunnelState::Connected);
  EXPECT_EQ(app.Shown(app.status_text), Message(TextId::ActiveStatus, "N2").Ru());
  EXPECT_GT(app.connected_since, 0);
}

TEST(AppConnect, DisconnectDuringConnectingIgnoresTheLateConnected) {
  AppHarness h;
  App& app = StartWithNodes(h, {10});
  app.Connect();
  const uint64_t attempt = app.current_attempt;
  // Disconnect sets current_attempt to zero at once, before the manager has answered. That is what
  // makes the Connected event below stale, as it still carries the id saved above.
  app.Disconnect();
  EXPECT_EQ(app.tunnel_state, TunnelState::Disconnecting);
  EXPECT_EQ(app.Shown(app.status_text), Message(TextId::DisconnectingStatus).Ru());
  EXPECT_EQ(app.current_attempt, 0u);
  EXPECT_TRUE(app.user_disconnect);
  app.HandleConnEvent(Event(ConnEventKind::Connected, attempt, "N1"));
  EXPECT_EQ(app.tunnel_state, TunnelState::Disconnecting);
  // An address is planted here so that the check after the Disconnected event proves the field was
  // cleared, not merely never filled.
  app.ip_text = "1.2.3.4";
  app.HandleConnEvent(Event(ConnEventKind::Disconnected, 0, "Отключено."));
  EXPECT_EQ(app.tunnel_state, TunnelState::Idle);
  EXPECT_EQ(app.Shown(app.status_text), Message(TextId::Disconnected).Ru());
  EXPECT_EQ(app.Shown(app.ip_text), "— . — . — . —");
  EXPECT_EQ(app.Shown(app.country_text), "OFFLINE");
}

TEST(AppConnect, FailedShowsTheManagersMessage) {
  AppHarness h;
  App& app = StartWithNodes(h, {10});
  app.Connect();
  // The manager's text is nested in the general error status, so the line says both that
  // connecting failed and why. The expected text is in Russian, which a start without a stored
  // language uses.
  app.HandleConnEvent(Event(ConnEventKind::Failed, app.current_attempt, "Нет свободных локальных портов."));
  EXPECT_EQ(app.tunnel_state, TunnelState::Idle);
  EXPECT_EQ(app.Shown(app.status_text), Message(TextId::ErrorStatus, Message(TextId::NoFreePorts)).Ru());
  EXPECT_EQ(app.Shown(app.ip_text), "— . — . — . —");
}

TEST(AppConnect, ReconnectToApplySavesAndReconnectsOnlyWhenAsked) {
  AppHarness h;
  App& app = StartWithNodes(h, {10});
  ConnectTo(app, 1);
  const uint64_t attempt = app.current_attempt;
  app.state.settings.dns = "9.9.9.9";
  // With false the changed setting still reaches the file, but the tunnel keeps its attempt id.
  // With true the same call also shows a toast and starts a new attempt.
  app.ReconnectToApply(false);
  EXPECT_EQ(app.current_attempt, attempt);
  EXPECT_EQ(app.tunnel_state, TunnelState::Connected);
  EXPECT_EQ(h.Stored().settings.dns, "9.9.9.9");
  app.ReconnectToApply(true);
  EXPECT_EQ(app.Shown(app.toast_text), Message(TextId::ReconnectingToApply).Ru());
  EXPECT_NE(app.current_attempt, attempt);
  EXPECT_EQ(app.tunnel_state, TunnelState::Connecting);
}

// A system proxy the desktop would not take is a notice that lasts as long as that tunnel: probes
// keep it, and whatever ends or replaces the tunnel takes it away.
TEST(AppMonitor, AnUnsetSystemProxyIsNoticedUntilTheTunnelEnds) {
  AppHarness h;
  App& app = StartWithNodes(h, {50, 30});
  ConnectTo(app, 1);
  const uint64_t a = app.current_attempt;
  EXPECT_EQ(app.proxy_unset_address, "");
  app.HandleConnEvent(Event(ConnEventKind::ProxyNotSet, a, "127.0.0.1:10808"));
  EXPECT_EQ(app.proxy_unset_address, "127.0.0.1:10808");
  EXPECT_EQ(app.tunnel_state, TunnelState::Connected);
  app.HandleConnEvent(Event(ConnEventKind::Probe, a, "", 42, 0));
  EXPECT_EQ(app.proxy_unset_address, "127.0.0.1:10808");
  // The id just below the current one is out of date, so this address must not replace the one
  // shown. Without the id test the notice would change to port 1.
  app.HandleConnEvent(Event(ConnEventKind::ProxyNotSet, a - 1, "127.0.0.1:1"));  // an older attempt's
  EXPECT_EQ(app.proxy_unset_address, "127.0.0.1:10808");
  for (ConnEventKind end : {ConnEventKind::Disconnected, ConnEventKind::CoreLost, ConnEventKind::Failed,
                            ConnEventKind::Connected}) {
    // Each ending leaves a different state behind, such as idle or a failover under way to N2, so
    // every round first returns to N1 with a fresh attempt.
    ConnectTo(app, 1);
    app.HandleConnEvent(Event(ConnEventKind::ProxyNotSet, app.current_attempt, "127.0.0.1:10810"));
    ASSERT_EQ(app.proxy_unset_address, "127.0.0.1:10810");
    // Disconnected is accepted with attempt 0 even while another id is current; the other three
    // need the current id or they would be ignored. A repeated Connected clears the notice too,
    // since a tunnel that comes up starts without one.
    app.HandleConnEvent(Event(end, end == ConnEventKind::Disconnected ? 0 : app.current_attempt, "x"));
    EXPECT_EQ(app.proxy_unset_address, "") << static_cast<int>(end);
  }
}

TEST(AppConnect, StoredApplicationRulesAskTheCoreOnceWhetherItMatchesProcesses) {
  struct Case {
    const char* behaviour;
    const char* rules;
    CoreAnswer answer;
  };
  const Case cases[] = {
      {"no_process", R"([{"action":"direct","match":"app:steam"}])", CoreAnswer::No},
      {"good", R"([{"action":"direct","match":"app:steam"}])", CoreAnswer::Yes},
      {"no_process", R"([{"action":"direct","match":"domain:bank.ru"}])", CoreAnswer::Unknown},  // nothing to ask
  };
  for (const Case& c : cases) {
    // The answer is held outside App and outlives it. Without this reset the No of the first case
    // would still stand in the later ones, and the third case, which asks nothing, could not
    // expect Unknown.
    SetCoreProcessRuleSupport({});
    AppHarness h;
    test::HarnessOptions options;
    options.exe_dir = h.dir / "exe";
    // The fake core has to be in place before Start, because the stored rules make the client ask
    // it during the start.
    test::MakeFakeCore(options.exe_dir, c.behaviour);
    App& app = h.Start(std::string(R"({"settings":{"rules":)") + c.rules + "}}", options);
    // The question is put by a background task, so the answer and the removal of its temporary
    // configuration can be checked only when no task is left.
    EXPECT_TRUE(test::WaitUntil([&] { return app.BackgroundTasks() == 0; }, 20000));
    EXPECT_EQ(CoreProcessRuleSupport().answer, c.answer) << c.behaviour << " " << c.rules;
    EXPECT_FALSE(std::filesystem::exists(app.data_dir / "process_check.json"));
  }
  // Leaves no answer behind for tests that run later in the same process.
  SetCoreProcessRuleSupport({});
}

TEST(AppMonitor, ProbesCountToThreeAndASuccessResetsTheStatus) {
  AppHarness h;
  App& app = StartWithNodes(h, {50, 30});
  app.state.nodes[0].alias = "Дом";
  ConnectTo(app, 1);
  const uint64_t a = app.current_attempt;
  // A good probe carries the latency and a failure count of 0. The status then shows the node by
  // its alias instead of N1, and 42 replaces the ping of 50 in the list.
  app.HandleConnEvent(Event(ConnEventKind::Probe, a, "", 42, 0));
  EXPECT_EQ(app.Shown(app.status_text), Message(TextId::ActiveWithPing, "Дом", 42).Ru());
  EXPECT_EQ(app.state.nodes[0].ping, 42);
  // The event brings the running count itself; App doesn't add up the failures. Counts 1 and 2
  // only change the status, and the attempt stays the same.
  app.HandleConnEvent(Event(ConnEventKind::Probe, a, "", -1, 1));
  EXPECT_EQ(app.Shown(app.status_text), Message(TextId::NodeSilentCount, 1, 3).Ru());
  app.HandleConnEvent(Event(ConnEventKind::Probe, a, "", -1, 2));
  EXPECT_EQ(app.Shown(app.status_text), Message(TextId::NodeSilentCount, 2, 3).Ru());
  EXPECT_EQ(app.current_attempt, a);
  // The third failure switches to the reserve node.
  app.HandleConnEvent(Event(ConnEventKind::Probe, a, "", -1, 3));
  EXPECT_TRUE(app.failover_active);
  EXPECT_EQ(app.state.selected_url, Key(2));
  // The new id also makes any probe still queued from the silent tunnel stale, so it can't count
  // against the reserve node.
  EXPECT_NE(app.current_attempt, a);
  EXPECT_EQ(app.Shown(app.toast_text), Message(TextId::FailoverToast).Ru());
  EXPECT_NE(
      app.log.JoinedText(app.IsEnglish()).find(Message(TextId::FailoverLog, Message(TextId::NodeSilent), "N2").Ru()),
      std::string::npos);
  EXPECT_EQ(h.Stored().selected_url, Key(2));
  // The failover lasts until the reserve reports Connected. Only then is the set of tried nodes
  // emptied, so the next failure starts a new chain.
  app.HandleConnEvent(Event(ConnEventKind::Connected, app.current_attempt, "N2"));
  EXPECT_EQ(app.Shown(app.toast_text), Message(TextId::SwitchedTo, "N2").Ru());
  EXPECT_FALSE(app.failover_active);
  EXPECT_TRUE(app.tried_urls.empty());
}

TEST(AppMonitor, TheProbeLineNamesTheNodeTheTunnelRunsOnNotTheSelection) {
  AppHarness h;
  App& app = StartWithNodes(h, {50, 30});
  app.state.nodes[0].alias = "Дом";
  ConnectTo(app, 1);
  // Only the selection changes, without a Connect, so current_url still points to N1. A lookup by
  // selection would name N2 and write 42 over its ping of 30.
  app.state.selected_url = Key(2);  // e.g. the best node was chosen while the tunnel stayed up
  app.HandleConnEvent(Event(ConnEventKind::Probe, app.current_attempt, "", 42, 0));
  EXPECT_EQ(app.Shown(app.status_text), Message(TextId::ActiveWithPing, "Дом", 42).Ru());
  EXPECT_EQ(app.state.nodes[0].ping, 42);
  EXPECT_EQ(app.state.nodes[1].ping, 30);
}

TEST(AppMonitor, OnlyFailuresOfTheNodeItselfMarkItAsNotAnswering) {
  struct Case {
    const char* label;
    bool node_at_fault;
    int32_t expected_ping;
  };
  const Case cases[] = {
      {"our side (no core, no port, config not writable)", false, 20},
      {"the core refused the node's configuration", true, -1},
  };
  for (const Case& c : cases) {
    AppHarness h;
    App& app = StartWithNodes(h, {50, 20, 35});
    ConnectTo(app, 1);
    // N1 is lost and marked -1, which leaves N2 at 20 as the fastest reserve and N3 at 35 next.
    // The failure that follows therefore belongs to N2.
    app.HandleConnEvent(Event(ConnEventKind::CoreLost, app.current_attempt, "Связь с ядром прервана."));
    EXPECT_EQ(app.state.nodes[0].ping, -1) << "the lost node is judged dead";
    ASSERT_EQ(app.current_url, Key(2));
    ConnEvent failed = Event(ConnEventKind::Failed, app.current_attempt, "x");
    // The flag decides only what is remembered about N2: its ping stays 20 or becomes -1. The
    // chain moves on to N3 either way, as the attempt has failed in both cases.
    failed.node_at_fault = c.node_at_fault;
    app.HandleConnEvent(failed);
    EXPECT_EQ(app.current_url, Key(3)) << c.label;
    EXPECT_EQ(app.state.nodes[1].ping, c.expected_ping) << c.label;
    EXPECT_EQ(h.Stored().nodes[1].ping, c.expected_ping) << c.label;
    EXPECT_EQ(app.state.nodes[2].ping, 35) << c.label;
  }
}

TEST(AppMonitor, FailingReservesMoveOnUntilNoneIsLeft) {
  AppHarness h;
  // N1 connected; reserves by ping: N3 (20), N4 (35), then N2 failed earlier and N5 unmeasured.
  App& app = StartWithNodes(h, {50, -1, 20, 35, -2});
  ConnectTo(app, 1);
  // The loss starts the chain and puts N1 among the tried nodes. Each Failed event then adds the
  // node just left, so the choice goes from 20 to 35 to the unmeasured -2.
  app.HandleConnEvent(Event(ConnEventKind::CoreLost, app.current_attempt, "Связь с ядром прервана."));
  EXPECT_EQ(app.current_url, Key(3));
  app.HandleConnEvent(Event(ConnEventKind::Failed, app.current_attempt, "Ядро Xray завершилось при запуске."));
  EXPECT_EQ(app.current_url, Key(4));
  EXPECT_NE(app.log.JoinedText(app.IsEnglish())
                .find(Message(TextId::FailoverLog, Message(TextId::CoreExitedAtStart), "N4").Ru()),
            std::string::npos);
  app.HandleConnEvent(Event(ConnEventKind::Failed, app.current_attempt, "x"));
  EXPECT_EQ(app.current_url, Key(5));  // never measured comes after the measured ones
  EXPECT_EQ(app.tried_urls, (std::set<std::string>{Key(1), Key(3), Key(4)}));
  // N2 is still untried, but its ping of -1 rules it out as a reserve. The chain therefore ends
  // here with the last failure as the stated reason, and its state is cleared.
  app.HandleConnEvent(Event(ConnEventKind::Failed, app.current_attempt, "Нет ответа"));
  EXPECT_EQ(app.Shown(app.status_text), Message(TextId::NoReserveNodes, "Нет ответа").Ru());
  EXPECT_NE(app.log.JoinedText(app.IsEnglish()).find(Message(TextId::NoReserveNodes, "Нет ответа").Ru()),
            std::string::npos);
  EXPECT_FALSE(app.failover_active);
  EXPECT_TRUE(app.tried_urls.empty());
  EXPECT_EQ(app.tunnel_state, TunnelState::Idle);
}

TEST(AppMonitor, NodesLeftByAFailoverCountAsNotAnsweringSoTwoDeadNodesDoNotTakeTurns) {
  AppHarness h;
  // N1 and N2 answer probes no more but still hold their old pings; N3 is alive and slower.
  App& app = StartWithNodes(h, {50, 60, 90});
  ConnectTo(app, 1);
  // Three failures in a row mark N1 as -1, and N2 with its old ping of 60 is chosen before N3 with
  // 90.
  app.HandleConnEvent(Event(ConnEventKind::Probe, app.current_attempt, "", -1, 3));
  EXPECT_EQ(app.current_url, Key(2));
  EXPECT_EQ(app.state.nodes[0].ping, -1);
  app.HandleConnEvent(Event(ConnEventKind::Connected, app.current_attempt, "N2"));  // ends this failover
  // The Connected event has emptied the set of tried nodes, so only the -1 keeps N1 from being
  // chosen again. With its old 50 it would beat N3, and the two dead nodes would alternate.
  app.HandleConnEvent(Event(ConnEventKind::Probe, app.current_attempt, "", -1, 3));
  EXPECT_EQ(app.current_url, Key(3));  // not back to N1
  EXPECT_EQ(app.state.nodes[1].ping, -1);
  EXPECT_EQ(LoadServers(app.servers_path).nodes, app.state.nodes);
}

TEST(AppMonitor, ExhaustionWhileConnectedTellsTheTunnelToStop) {
  AppHarness h;
  App& app = StartWithNodes(h, {50, -1, -1});
  ConnectTo(app, 1);
  // Both other nodes have -1, so the third failure finds no reserve. The verdict is shown at once,
  // while the state waits for the manager's Disconnected event.
  app.HandleConnEvent(Event(ConnEventKind::Probe, app.current_attempt, "", -1, 3));
  EXPECT_EQ(app.Shown(app.status_text), Message(TextId::NoReserveNodes, Message(TextId::NodeSilent)).Ru());
  EXPECT_EQ(app.tunnel_state, TunnelState::Connected);  // until the manager reports
  EXPECT_FALSE(app.failover_active);
  // The disconnect this caused keeps the verdict in the status line.
  app.HandleConnEvent(Event(ConnEventKind::Disconnected, 0, "Отключено."));
  EXPECT_EQ(app.tunnel_state, TunnelState::Idle);
  EXPECT_EQ(app.Shown(app.status_text), Message(TextId::NoReserveNodes, Message(TextId::NodeSilent)).Ru());
  // A later disconnect of the user's own shows the manager's text again.
  app.Connect();
  app.HandleConnEvent(Event(ConnEventKind::Connected, app.current_attempt, "N1"));
  app.Disconnect();
  app.HandleConnEvent(Event(ConnEventKind::Disconnected, 0, "Отключено."));
  EXPECT_EQ(app.Shown(app.status_text), Message(TextId::Disconnected).Ru());
}

TEST(AppMonitor, FailoverOffOnlyRewritesTheStatus) {
  AppHarness h;
  App& app = StartWithNodes(h, {50, 10});
  app.state.settings.failover = false;
  ConnectTo(app, 1);
  const uint64_t a = app.current_attempt;
  app.HandleConnEvent(Event(ConnEventKind::Probe, a, "", -1, 3));
  EXPECT_EQ(app.Shown(app.status_text), Message(TextId::FailoverOff, Message(TextId::NodeSilent)).Ru());
  // A count beyond three keeps the same text, so the status doesn't fall back to counting failures
  // out of three.
  app.HandleConnEvent(Event(ConnEventKind::Probe, a, "", -1, 4));
  EXPECT_EQ(app.Shown(app.status_text), Message(TextId::FailoverOff, Message(TextId::NodeSilent)).Ru());
  // The loss ends the tunnel and changes the reason shown, but no attempt is started: the id and
  // the selection stay, although N2 with a ping of 10 could serve.
  app.HandleConnEvent(Event(ConnEventKind::CoreLost, a, "Связь с ядром прервана."));
  EXPECT_EQ(app.Shown(app.status_text), Message(TextId::FailoverOff, Message(TextId::LinkLost)).Ru());
  EXPECT_EQ(app.current_attempt, a);
  EXPECT_EQ(app.state.selected_url, Key(1));
  EXPECT_EQ(app.tunnel_state, TunnelState::Idle);
}

TEST(AppMonitor, CoreLostAfterUserDisconnectStartsNoFailover) {
  AppHarness h;
  App& app = StartWithNodes(h, {50, 10});
  ConnectTo(app, 1);
  const uint64_t a = app.current_attempt;
  // The flag is set by hand because Disconnect would also zero current_attempt, and the event
  // below would then be dropped as stale. This way the flag alone has to hold back a failover to
  // N2.
  app.user_disconnect = true;  // Disconnect pressed; the core died before the command ran
  app.HandleConnEvent(Event(ConnEventKind::CoreLost, a, "Связь с ядром прервана."));
  EXPECT_EQ(app.Shown(app.status_text), Message(TextId::NodeLinkLost).Ru());
  EXPECT_EQ(app.tunnel_state, TunnelState::Idle);
  EXPECT_FALSE(app.failover_active);
  EXPECT_EQ(app.current_attempt, a);
}

TEST(AppMonitor, ProbeResultsAreIgnoredUnlessConnected) {
  AppHarness h;
  App& app = StartWithNodes(h, {50});
  app.Connect();
  // The id is the current one, so only the state, still Connecting, can make App ignore this third
  // failure.
  app.HandleConnEvent(Event(ConnEventKind::Probe, app.current_attempt, "", -1, 3));
  EXPECT_EQ(app.Shown(app.status_text), Message(TextId::StartingTunnel, "N1").Ru());
  EXPECT_FALSE(app.failover_active);
}

TEST(AppMonitor, AConflictDuringFailoverEndsTheChain) {
  AppHarness h;
  App& app = StartWithNodes(h, {50, 10});
  ConnectTo(app, 1);
  // The process appears after the tunnel is up. The loss ends that tunnel, so the failover's
  // connection counts as a first one and goes through the conflict test, unlike a switch made
  // while connected.
  h.running->push_back("nekoray.exe");
  app.HandleConnEvent(Event(ConnEventKind::CoreLost, app.current_attempt, "Связь с ядром прервана."));
  EXPECT_EQ(app.Shown(app.status_text), Message(TextId::OtherVpnActive, "nekoray.exe").Ru());
  EXPECT_FALSE(app.failover_active);
  EXPECT_TRUE(app.tried_urls.empty());
}

TEST(AppNodes, DeletingTheConnectedNodeDisconnectsFirst) {
  AppHarness h;
  App& app = StartWithNodes(h, {50, 10});
  ConnectTo(app, 1);
  // The deletion counts as the user's own disconnect, so a loss of the core reported meanwhile
  // starts no failover. The selection moves to N2, but no connection to it is made.
  app.DeleteNode(Key(1));
  EXPECT_EQ(app.tunnel_state, TunnelState::Disconnecting);
  EXPECT_TRUE(app.user_disconnect);
  EXPECT_EQ(app.state.selected_url, Key(2));
  // The manager's answer has to come first: until then the state is Disconnecting, and the check
  // after the reset could not tell whether the reset had asked for another disconnect.
  app.HandleConnEvent(Event(ConnEventKind::Disconnected, 0, "Отключено."));
  app.ResetAll();
  EXPECT_EQ(app.tunnel_state, TunnelState::Idle);  // idle: reset queues no disconnect
}

}  // namespace
}  // namespace velmora
