// The background services as App applies their results: a pasted subscription URL downloaded
// from a loopback server and merged, its failures, the busy guard, the external IP result of
// the current attempt only, and the once-per-run update check.
#include <gtest/gtest.h>

#include "app_harness.h"
#include "support/loopback_http.h"

namespace velmora {
namespace {

using test::AppHarness;
using test::LoopbackHttpServer;
using test::ScriptedResponse;

std::string Key(int n) { return "trojan://pw@h" + std::to_string(n) + ".example:443#N" + std::to_string(n); }

ScriptedResponse Body(int status, std::string body, int delay_ms = 0) {
  ScriptedResponse r;
  r.status = status;
  r.body = std::move(body);
  r.delay_ms = delay_ms;
  return r;
}

TEST(AppSubscription, PastedUrlDownloadsMergesSavesAndMeasures) {
  LoopbackHttpServer server;
  ASSERT_NE(server.Port(), 0);
  // Two usable keys and one link without a port give 2 loaded and 1 rejected. The 200 ms delay
  // keeps the download in flight while the busy state is checked and the second paste is made.
  server.Route("/sub", Body(200, Key(1) + "\n" + Key(2) + "\nvless://bad\n", 200));
  AppHarness h;
  App& app = h.Start();
  app.AddManualNodes({{"M", Key(9)}}, "");
  ASSERT_TRUE(h.SettlePings());
  // Counted once the manual node's own run is over, so that the one extra entry expected below can
  // only come from the merge.
  const size_t runs = h.methods.size();

  const std::string url = server.Url("/sub");
  // The blanks around the link and the name must be trimmed: sub_url is later compared with the
  // bare url and sub_name with "Family".
  app.ImportText("  " + url + "\n", "clipboard", " Family ");
  EXPECT_TRUE(app.fetch_busy);
  EXPECT_EQ(app.Shown(app.status_text), Message(TextId::LoadingSubscription).Ru());
  EXPECT_EQ(app.Shown(app.import_message), Message(TextId::LoadingSubscription).Ru());
  app.ImportText(url, "clipboard");  // a second paste while the first runs does nothing
  ASSERT_TRUE(h.DrainUntil([&] { return !app.fetch_busy; }));
  EXPECT_EQ(server.RequestCount(), 1u);

  // The two downloaded nodes come first and the manual one, which the merge keeps, moves to the
  // end.
  ASSERT_EQ(app.state.nodes.size(), 3u);
  EXPECT_EQ(app.state.nodes[0].url, Key(1));
  EXPECT_EQ(app.state.nodes[0].source, "sub");
  EXPECT_EQ(app.state.nodes[2].url, Key(9));
  EXPECT_EQ(app.state.sub_url, url);
  EXPECT_EQ(app.state.sub_name, "Family");  // the name typed with the link, now that it brought nodes
  EXPECT_EQ(app.state.expire, "АКТИВНА");
  // The rejected count is passed as text with its full stop, while the log line checked below ends
  // right after the digit.
  EXPECT_EQ(app.Shown(app.import_message), Message(TextId::NodesLoadedRejected, 2, "1.").Ru());
  EXPECT_EQ(app.Shown(app.status_text), Message(TextId::NodesLoadedRejected, 2, "1.").Ru());
  const std::string log = app.log.JoinedText(app.IsEnglish());
  EXPECT_NE(log.find("Загрузка подписки...\n"), std::string::npos);
  EXPECT_NE(log.find(Message(TextId::SubscriptionNodeRejected, "vless:// — в ссылке нет порта").Ru()),
            std::string::npos);
  EXPECT_NE(log.find("Узлов загружено: 2, отклонено: 1\n"), std::string::npos);
  EXPECT_EQ(app.screen, Screen::kTunnel);
  EXPECT_EQ(h.methods.size(), runs + 1);  // the merge started a latency run
  // Measured latencies are part of the state, so the run must end before memory and file are
  // compared.
  ASSERT_TRUE(h.SettlePings());
  EXPECT_EQ(h.Stored(), app.state);
}

TEST(AppSubscription, FailuresLeaveTheListAsItWas) {
  struct Case {
    std::vector<ScriptedResponse> responses;
    const char* error;
  };
  // Two 500 answers are queued, so a second request would fail just like the first. A null error
  // means the wording is left open and only its prefix and its match with the log are checked.
  const Case cases[] = {
      {{Body(500, ""), Body(500, "")}, "Сервер подписки ответил HTTP 500"},
      {{Body(200, "nothing usable here")}, nullptr},  // the decoder's own message
  };
  for (const Case& c : cases) {
    LoopbackHttpServer server;
    for (const ScriptedResponse& r : c.responses) server.Enqueue(r);
    AppHarness h;
    App& app = h.Start();
    app.AddManualNodes({{"M", Key(9)}}, "");
    ASSERT_TRUE(h.SettlePings());
    // Taken after the latency run has settled, since a ping arriving later would make the state
    // differ for a reason unrelated to the download.
    const StoredState before = app.state;
    app.StartSubscriptionFetch(server.Url("/sub"), "Family");  // the name stays untaken (unstored)
    ASSERT_TRUE(h.DrainUntil([&] { return !app.fetch_busy; }));
    EXPECT_EQ(app.state, before);
    EXPECT_EQ(h.Stored(), before);
    // rfind from position 0 is a starts-with test. It has to be an ASSERT, because the substr
    // below throws when the text is shorter than the prefix.
    ASSERT_EQ(app.Shown(app.status_text).rfind("Ошибка: ", 0), 0u) << app.Shown(app.status_text);
    EXPECT_EQ(app.Shown(app.import_message), app.Shown(app.status_text));
    const std::string error = app.Shown(app.status_text).substr(std::string("Ошибка: ").size());
    if (c.error) {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_NE(app.log.JoinedText(app.IsEnglish()).find("Ошибка подписки: " + error), std::string::npos);
  }
}

// A result counts only if its attempt number is the current one and the tunnel is connected. The
// steps break one condition at a time: right number while connecting, wrong number while
// connected, then both met, then disconnected.
TEST(AppIpCheck, OnlyTheCurrentConnectedAttemptTakesTheResult) {
  AppHarness h;
  App& app = h.Start();
  app.AddManualNodes({{"N1", Key(1)}}, "");
  ASSERT_TRUE(h.SettlePings());
  app.Connect();
  // Read after Connect, which begins a new attempt; a number taken earlier would be stale.
  const uint64_t attempt = app.current_attempt;
  IpCheckResult found;
  found.ok = true;
  found.ip = "203.0.113.7";
  found.country = "NL Netherlands";
  found.service = "ipwho";

  app.ApplyIpCheckResult(attempt, found);  // still connecting
  EXPECT_EQ(app.Shown(app.ip_text), Message(TextId::IpChecking).Ru());
  // The event is handed to the App directly, so the state turns to connected without waiting for a
  // core.
  ConnEvent connected;
  connected.kind = ConnEventKind::Connected;
  connected.attempt = attempt;
  connected.text = "N1";
  app.HandleConnEvent(connected);
  app.ApplyIpCheckResult(attempt + 1, found);  // another attempt's
  EXPECT_EQ(app.Shown(app.ip_text), Message(TextId::IpChecking).Ru());
  EXPECT_EQ(app.log.JoinedText(app.IsEnglish()).find("Внешний IP"), std::string::npos);

  app.ApplyIpCheckResult(attempt, found);
  EXPECT_EQ(app.Shown(app.ip_text), "203.0.113.7");
  EXPECT_EQ(app.Shown(app.country_text), "NL Netherlands");
  EXPECT_NE(app.log.JoinedText(app.IsEnglish())
                .find(Message(TextId::ExternalIpLog, "203.0.113.7", "NL Netherlands", "ipwho").Ru()),
            std::string::npos);

  // ok stays unset, so this is a failed lookup. It belongs to the current attempt, so it replaces
  // the address shown before.
  IpCheckResult none;
  none.ip = "НЕТ ОТВЕТА";
  none.country = "СМЕНИ УЗЕЛ";
  app.ApplyIpCheckResult(attempt, none);
  EXPECT_EQ(app.Shown(app.ip_text), Message(TextId::IpNoAnswer).Ru());
  EXPECT_EQ(app.Shown(app.country_text), Message(TextId::CountryChangeNode).Ru());
  EXPECT_NE(app.log.JoinedText(app.IsEnglish()).find(Message(TextId::ExternalIpUnknown).Ru()), std::string::npos);

  app.Disconnect();
  // The number and the result are the ones accepted earlier; only the disconnect makes the
  // difference, so the text of the failed lookup stays.
  app.ApplyIpCheckResult(attempt, found);
  EXPECT_EQ(app.Shown(app.ip_text), Message(TextId::IpNoAnswer).Ru());
}

TEST(AppUpdateCheck, AGreaterVersionIsRecordedOnceARun) {
  LoopbackHttpServer server;
  server.Route("/version.json",
               Body(200, R"({"latest_version":"2.0.3","download_url":"https://example.org/get","changelog":"Fixes"})"));
  // Declared before the harness, so the directory outlives the App, and filled before Start, which
  // begins the check itself.
  test::TempDir dir;
  test::WriteFileBytes(dir / "endpoints.json", R"({"manifest_url":")" + server.Url("/version.json") + R"("})");
  AppHarness h;
  test::HarnessOptions options;
  options.endpoints = dir / "endpoints.json";
  App& app = h.Start("", options);
  EXPECT_TRUE(app.update_check_started);
  ASSERT_TRUE(h.DrainUntil([&] { return app.update_available; }));
  EXPECT_EQ(app.latest_version, "2.0.3");
  EXPECT_EQ(app.download_url, "https://example.org/get");
  EXPECT_EQ(app.changelog, "Fixes");
  // Cleared by hand so that a second check would show up twice, as another request and as the flag
  // set again.
  app.update_available = false;
  app.CheckForUpdates();  // once per run
  // Something that must not happen cannot be waited for, so a stray request gets 100 ms to arrive
  // and Drain then applies whatever it queued.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  app.ui_queue->Drain();
  EXPECT_EQ(server.RequestCount(), 1u);
  EXPECT_FALSE(app.update_available);
}

}  // namespace
}  // namespace velmora
