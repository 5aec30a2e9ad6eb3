// Failover end to end: App with the real connection manager and the v2ray stand-in core, three
// loopback nodes whose far ends are real v2ray servers, and a loopback target for the health
// probes and the IP lookup. Stopping a far end makes the probes through the tunnel fail; App
// moves on by latency.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/app_harness.h"
#include "core/local_ports.h"
#include "support/core_fixtures.h"
#include "support/loopback_http.h"
#include "support/test_os.h"

namespace velmora {
namespace {

using test::AppHarness;

constexpr const char kUuid[] = "5f1c4a52-3b6e-4c1d-9a7e-2d8b0c6f1e90";

// One far end: a v2ray server with a plain vless inbound on a loopback port, leaving directly.
class FarEnd {
 public:
  FarEnd(const std::filesystem::path& dir, const std::string& name) : port_(test::UnusedLoopbackPort()), name_(name) {
    config_ = dir / (name + ".json");
    test::WriteFileBytes(config_, R"({"log":{"loglevel":"none"},"inbounds":[{"listen":"127.0.0.1","port":)" +
                                      std::to_string(port_) +
                                      R"(,"protocol":"vless","settings":{"clients":[{"id":")" + kUuid +
                                      R"("}],"decryption":"none"}}],"outbounds":[{"protocol":"freedom"}]})");
    key_ = "vless://" + std::string(kUuid) + "@127.0.0.1:" + std::to_string(port_) + "?security=none&type=tcp#" + name;
  }
  // A key the stand-in core refuses to run (its v2ray has no hysteria2): connecting fails.
  void UseUnrunnableKey() { key_ = "hy2://secret@127.0.0.1:" + std::to_string(port_) + "?insecure=1#" + name_; }
  bool Start() {
    if (!process_.Start({"/usr/bin/v2ray", "-config", config_.string()})) return false;
    return test::WaitUntil([this] { return CanConnectLocal(port_, 50); }, 10000);
  }
  void Stop() { process_.Stop(); }
  const std::string& key() const { return key_; }
  int port() const { return port_; }

 private:
  int port_;
  std::string name_;
  std::filesystem::path config_;
  std::string key_;
  test::ToolProcess process_;
};

class FailoverEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::HaveV2rayCore() || !std::filesystem::exists("/usr/bin/v2ray")) GTEST_SKIP() << "no v2ray here";
    ASSERT_NE(target.Port(), 0);
    test::ScriptedResponse ip;
    ip.body = R"({"ip":"203.0.113.9","country_code":"NL","country":"Netherlands"})";
    target.Route("/ip", ip);
    test::WriteFileBytes(h.dir / "endpoints.json",
                         R"({"manifest_url":"http://127.0.0.1:9/version.json","test_urls":[{"url":")" +
                             target.Url("/generate_204") + R"(","label":"a"},{"url":")" + target.Url("/generate_204") +
                             R"(","label":"b"}],"ip_services":[{"label":"echo","url":")" + target.Url("/ip") +
                             R"(","ip_key":"ip","country_code_key":"country_code","country_name_key":"country"}]})");
    ASSERT_FALSE(test::MakeV2rayCore(h.dir.path()).empty());
    for (const char* name : {"N1", "N2", "N3"}) ends.push_back(std::make_unique<FarEnd>(h.dir.path(), name));
  }

  // Starts App on the three nodes, N1 selected, with the given measured latencies.
  App& StartApp(const std::vector<int>& pings) {
    std::string servers = R"({"selected_url":")" + ends[0]->key() + R"(","settings":{"route":"global"},"servers":[)";
    for (size_t i = 0; i < ends.size(); ++i) {
      if (i > 0) servers += ",";
      servers += R"({"name":"N)" + std::to_string(i + 1) + R"(","url":")" + ends[i]->key() + R"("})";
      h.ping->SetLatency("127.0.0.1:" + std::to_string(ends[i]->port()), pings[i]);
    }
    servers += "]}";
    test::HarnessOptions options;
    options.exe_dir = h.dir.path();
    options.endpoints = h.dir / "endpoints.json";
    // Probes every 300 ms instead of 5 s, each given 1 s: the same failures in the same order,
    // without waiting out the client's spacing (EndToEnd.ProbesEveryFiveSeconds... proves that).
    options.tunnel.probe_interval_ms = 300;
    options.tunnel.probe_timeout_ms = 1000;
    App& app = h.Start(servers, options);
    EXPECT_TRUE(h.SettlePings());
    return app;
  }

  // The first connection of a test. Other programs on this machine may take a local port between
  // the manager's search and the core's start; such an attempt fails and is made again (3 tries).
  bool ConnectFirst(App& app, const FarEnd& end) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      app.Connect();
      if (!h.DrainUntil([&] { return app.tunnel_state != TunnelState::Connecting; }, std::chrono::seconds(30))) return false;
      if (app.tunnel_state == TunnelState::Connected && app.current_url == end.key()) return true;
    }
    return false;
  }

  bool WaitConnectedTo(App& app, const FarEnd& end) {
    return h.DrainUntil(
        [&] { return app.tunnel_state == TunnelState::Connected && app.current_url == end.key(); },
        std::chrono::seconds(40));
  }

  AppHarness h;
  test::LoopbackHttpServer target;
  std::vector<std::unique_ptr<FarEnd>> ends;
};

TEST_F(FailoverEndToEnd, ADeadNodeIsReplacedByTheFastestUntriedAndAFailingReserveMovesOn) {
  ASSERT_TRUE(ends[0]->Start());
  ends[1]->UseUnrunnableKey();  // N2 is the fastest reserve, but its tunnel cannot start
  ASSERT_TRUE(ends[2]->Start());
  App& app = StartApp({30, 10, 20});
  ASSERT_TRUE(ConnectFirst(app, *ends[0])) << app.Shown(app.status_text) << "\n" << app.log.JoinedText(app.IsEnglish());
  EXPECT_EQ(app.Shown(app.status_text).rfind(Message(TextId::ActiveStatus, "N1").Ru(), 0), 0u);
  ASSERT_TRUE(h.DrainUntil([&] { return app.Shown(app.ip_text) == "203.0.113.9"; }, std::chrono::seconds(15)));
  EXPECT_EQ(app.Shown(app.country_text), "NL Netherlands");

  ends[0]->Stop();
  std::vector<std::string> statuses;
  ASSERT_TRUE(h.DrainUntil(
      [&] {
        if (statuses.empty() || statuses.back() != app.Shown(app.status_text)) statuses.push_back(app.Shown(app.status_text));
        return app.tunnel_state == TunnelState::Connected && app.current_url == ends[2]->key();
      },
      std::chrono::seconds(60)))
      << app.log.JoinedText(app.IsEnglish());
  auto seen = [&statuses](const std::string& text) {
    return std::find(statuses.begin(), statuses.end(), text) != statuses.end();
  };
  EXPECT_TRUE(seen("Узел не отвечает (1/3)..."));
  EXPECT_TRUE(seen("Узел не отвечает (2/3)..."));
  EXPECT_TRUE(seen("Запуск туннеля: N2..."));
  EXPECT_EQ(app.Shown(app.toast_text), Message(TextId::SwitchedTo, "N3").Ru());
  EXPECT_FALSE(app.failover_active);
  EXPECT_TRUE(app.tried_urls.empty());
  EXPECT_EQ(h.Stored().selected_url, ends[2]->key());
  const std::string log = app.log.JoinedText(app.IsEnglish());
  const size_t to_n2 = log.find("Auto-Failover: Узел не отвечает → N2");
  ASSERT_NE(to_n2, std::string::npos) << log;
  // N2's attempt failed, and the failure text itself became the reason for moving on.
  const size_t failed = log.find("Ошибка подключения: ", to_n2);
  ASSERT_NE(failed, std::string::npos) << log;
  const size_t end = log.find('\n', failed);
  const std::string reason = log.substr(failed + std::string("Ошибка подключения: ").size(),
                                        end - failed - std::string("Ошибка подключения: ").size());
  EXPECT_NE(log.find("Auto-Failover: " + reason + " → N3", failed), std::string::npos) << log;
  // The new tunnel works: its probes succeed and its IP lookup answers again.
  ASSERT_TRUE(h.DrainUntil([&] { return app.Shown(app.status_text).find(" ms]") != std::string::npos; }, std::chrono::seconds(15)));
  EXPECT_EQ(app.Shown(app.status_text).rfind(Message(TextId::ActiveStatus, "N3 [").Ru(), 0), 0u)
      << app.Shown(app.status_text);
  EXPECT_EQ(app.Shown(app.ip_text), "203.0.113.9");
}

TEST_F(FailoverEndToEnd, NoReserveLeftStopsTheTunnel) {
  ASSERT_TRUE(ends[0]->Start());
  App& app = StartApp({30, -1, -1});
  ASSERT_TRUE(ConnectFirst(app, *ends[0])) << app.Shown(app.status_text) << "\n" << app.log.JoinedText(app.IsEnglish());
  ends[0]->Stop();
  ASSERT_TRUE(h.DrainUntil([&] { return app.tunnel_state == TunnelState::Idle; }, std::chrono::seconds(40)));
  // The verdict stays in the status line after the manager's "Отключено." has arrived.
  EXPECT_NE(app.log.JoinedText(app.IsEnglish()).find(Message(TextId::NoReserveNodes, Message(TextId::NodeSilent)).Ru()),
            std::string::npos);
  EXPECT_NE(app.log.JoinedText(app.IsEnglish()).find(Message(TextId::TunnelStopped).Ru()), std::string::npos);
  EXPECT_EQ(app.Shown(app.status_text), Message(TextId::NoReserveNodes, Message(TextId::NodeSilent)).Ru());
  EXPECT_EQ(app.current_url, ends[0]->key());
  EXPECT_EQ(h.proxy_store.Get().enable, 0u);  // the system proxy went back
}

TEST_F(FailoverEndToEnd, ACoreKilledAfterTheUsersDisconnectStartsNoFailover) {
  ASSERT_TRUE(ends[0]->Start());
  ASSERT_TRUE(ends[1]->Start());
  App& app = StartApp({30, 10, 20});
  ASSERT_TRUE(ConnectFirst(app, *ends[0])) << app.Shown(app.status_text) << "\n" << app.log.JoinedText(app.IsEnglish());
  const long pid = app.conn->CoreProcessId();
  ASSERT_GT(pid, 0);
  app.Disconnect();
  test::RunTool({"/bin/kill", "-9", std::to_string(pid)}, 5000);
  ASSERT_TRUE(h.DrainUntil([&] { return app.tunnel_state == TunnelState::Idle; }, std::chrono::seconds(15)));
  // Give a late CoreLost the time to arrive.
  h.DrainUntil([] { return false; }, std::chrono::milliseconds(1200));
  EXPECT_EQ(app.tunnel_state, TunnelState::Idle);
  EXPECT_EQ(app.current_attempt, 0u);
  EXPECT_EQ(app.log.JoinedText(app.IsEnglish()).find("Auto-Failover"), std::string::npos);
  EXPECT_EQ(app.state.selected_url, ends[0]->key());
}

TEST_F(FailoverEndToEnd, DestroyingTheAppEndsTheTunnelBeforeItsProxyAndLogGo) {
  ASSERT_TRUE(ends[0]->Start());
  App& app = StartApp({30, -1, -1});
  ASSERT_TRUE(ConnectFirst(app, *ends[0])) << app.Shown(app.status_text) << "\n" << app.log.JoinedText(app.IsEnglish());
  ASSERT_EQ(h.proxy_store.Get().enable, 1u);  // ours, pointing at the tunnel
  const long pid = app.conn->CoreProcessId();
  ASSERT_GT(pid, 0);
  // No Shutdown: the destructor alone closes the manager, which restores the proxy through the
  // still living SystemProxy and logs into the still living log.
  h.app.reset();
  EXPECT_EQ(h.proxy_store.Get().enable, 0u);
  EXPECT_FALSE(std::filesystem::exists(h.dir / "data" / "proxy_backup.json"));
  EXPECT_NE(test::RunTool({"/bin/kill", "-0", std::to_string(pid)}, 5000), 0);  // the core is gone
}

}  // namespace
}  // namespace velmora
