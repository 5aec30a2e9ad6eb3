// The doctor in the App: after a latency run every node that got no answer gets the few words of
// its quick check (the network steps only), kept until the node is measured again; the dialog's
// run reports its steps as they end and stops, core and files gone, when it is closed; "Why?"
// names the node a failed connect or an exhausted failover ended on.
#include <gtest/gtest.h>

#include <map>

#include "app/app_harness.h"
#include "support/tls_far_end.h"

namespace velmora::test {
namespace {

std::string TlsKey(const std::string& host, int port, const std::string& sni, const std::string& name) {
  return "trojan://secret-pass@" + host + ":" + std::to_string(port) + "?security=tls&sni=" + sni + "#" + name;
}

int ClosedPort() {
  platform::TcpListener probe;
  probe.Listen(0);
  return probe.Port();  // closed again on return
}

TEST(NodeVerdicts, EverySilentNodeOfARunSaysWhyUntilItIsMeasuredAgain) {
  TlsFarEnd answers(FarBehaviour::kResetOnBlockedName);  // a TLS server (the proxy behind it fails)
  TlsFarEnd filtered(FarBehaviour::kResetOnBlockedName);
  TlsFarEnd silent(FarBehaviour::kSilent);
  TlsFarEnd live(FarBehaviour::kResetOnBlockedName);
  const int closed = ClosedPort();
  const std::map<std::string, std::string> keys = {
      {"live", TlsKey("127.0.0.1", live.Port(), "ok.example", "live")},
      {"answers", TlsKey("127.0.0.1", answers.Port(), "ok.example", "answers")},
      {"closed", TlsKey("127.0.0.1", closed, "ok.example", "closed")},
      {"silent", TlsKey("127.0.0.1", silent.Port(), "ok.example", "silent")},
      {"filtered", TlsKey("127.0.0.1", filtered.Port(), kBlockedName, "filtered")},
      {"unknown", TlsKey("nowhere.test", 443, "nowhere.test", "unknown")},
  };
  AppHarness h;
  HarnessOptions options;
  options.doctor.tls_timeout_ms = 800;
  App& app = h.Start("", options);
  KeyList list;
  for (const auto& [name, key] : keys) list.emplace_back(name, key);
  ASSERT_TRUE(app.ApplySubscription("https://sub.example/list", "", list));
  h.ping->SetLatency("127.0.0.1:" + std::to_string(live.Port()), 40);  // every other node: -1
  h.ping->Hold("nowhere.test");
  app.PingAll();
  // The silent nodes' checks wait for the run's end: none reports while a measurement is out.
  ASSERT_TRUE(h.DrainUntil([&] { return app.pings_pending == 1; }));
  h.DrainUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_TRUE(app.node_verdicts.empty());
  EXPECT_EQ(app.QuickChecksPending(), 4u);
  h.ping->Release("nowhere.test");
  ASSERT_TRUE(h.SettlePings());
  ASSERT_TRUE(h.DrainUntil([&] { return app.QuickChecksPending() == 0; }));

  const std::map<std::string, TextId> expected = {
      {"answers", TextId::BadgeServerAnswers}, {"closed", TextId::BadgePortClosed},
      {"silent", TextId::BadgeNoAnswer},       {"filtered", TextId::BadgeSniFiltered},
      {"unknown", TextId::BadgeHostNotFound},
  };
  for (const auto& [name, key] : keys) {
    SCOPED_TRACE(name);
    const auto verdict = app.node_verdicts.find(key);
    if (name == "live") {
      EXPECT_EQ(verdict, app.node_verdicts.end());
      continue;
    }
    ASSERT_NE(verdict, app.node_verdicts.end());
    EXPECT_EQ(verdict->second, Message(expected.at(name)));
  }
  // Nothing of it is stored.
  EXPECT_EQ(ReadFileBytes(h.dir / "data" / "servers.json").find(Tr(TextId::BadgePortClosed, true)), std::string::npos);

  // The next measurement replaces the verdict: gone when the node answers, renewed when not.
  h.ping->SetLatency("127.0.0.1:" + std::to_string(closed), 30);
  app.PingAll();
  ASSERT_TRUE(h.SettlePings());
  EXPECT_EQ(app.node_verdicts.count(keys.at("closed")), 0u);
  ASSERT_TRUE(h.DrainUntil([&] { return app.QuickChecksPending() == 0; }));
  EXPECT_EQ(app.node_verdicts.count(keys.at("closed")), 0u);
  EXPECT_EQ(app.node_verdicts.at(keys.at("unknown")), Message(TextId::BadgeHostNotFound));
}

// With the real-delay measurement, a node the probe core refuses even alone gets the core's reason
// on its badge, and no quick check; the nodes the core serves get none.
TEST(NodeVerdicts, ANodeTheCoreRefusesSaysTheCoresReason) {
  TempDir exe;
  MakeFakeCore(exe.path(), "refuse");
  WriteFileBytes(exe / "core" / "fixture.txt", "refuse\nrefused-secret");
  AppHarness h;
  HarnessOptions options;
  options.exe_dir = exe.path();
  options.real_pings = true;
  App& app = h.Start("", options);
  ASSERT_EQ(app.state.settings.ping_method, "real");
  const std::string refused = "trojan://refused-secret@127.0.0.1:443?security=none&type=tcp#Bad";
  KeyList list = {{"A", TestKey("A", 2001)}, {"Bad", refused}, {"B", TestKey("B", 2002)}};
  ASSERT_TRUE(app.ApplySubscription("https://sub.example/list", "", list));
  app.PingAll();
  ASSERT_TRUE(h.DrainUntil([&] { return app.pings_pending == 0; }, std::chrono::seconds(60)));
  ASSERT_TRUE(h.DrainUntil([&] { return app.QuickChecksPending() == 0; }));

  ASSERT_EQ(app.node_verdicts.count(refused), 1u) << app.log.JoinedText(true);
  EXPECT_EQ(app.node_verdicts.at(refused).En(), "core refused the key: refused outbound");
  EXPECT_EQ(app.node_verdicts.at(refused).Ru(), "ядро не приняло ключ: refused outbound");
  EXPECT_EQ(app.node_verdicts.size(), 1u);
  for (const Node& node : app.state.nodes) EXPECT_EQ(node.ping < 0, node.url == refused) << node.url;
}

}  // namespace
}  // namespace velmora::test
