// Several subscriptions as App runs them against loopback providers: the refresh timer on an
// injected clock, refreshes that replace only their own nodes and keep what the user made of
// them, failures that change no node, and the three header modes against the dialog's preview.
#include <gtest/gtest.h>

#include "app/subscriptions.h"
#include "app_harness.h"
#include "base/text.h"
#include "support/loopback_http.h"

namespace velmora {
namespace {

using test::AppHarness;
using test::HarnessOptions;
using test::LoopbackHttpServer;
using test::ScriptedResponse;

std::string Key(const std::string& tag) { return "trojan://pw@" + tag + ".example:443#" + tag; }

ScriptedResponse List(std::vector<std::string> tags, test::HeaderList headers = {}) {
  ScriptedResponse r;
  for (const std::string& tag : tags) r.body += Key(tag) + "\n";
  r.headers = std::move(headers);
  return r;
}

std::vector<std::string> Urls(const StoredState& s) {
  std::vector<std::string> urls;
  for (const Node& n : s.nodes) urls.push_back(n.url);
  return urls;
}

HarnessOptions Timed() {
  HarnessOptions o;
  o.refresh_subscriptions = true;
  return o;
}

// Adds a subscription as the add dialog does and waits for its first download.
const Subscription* Add(AppHarness& h, const std::string& url, const std::string& headers = kHeadersFull) {
  Subscription draft;
  draft.url = url;
  draft.headers = headers;
  if (!h.app->AddSubscription(draft)) return nullptr;
  if (!h.DrainUntil([&] { return !h.app->fetch_busy; })) return nullptr;
  return FindSubscriptionByUrl(h.app->state, url);
}

TEST(AppSubscriptions, TheProvidersIntervalOfOneHourRefreshesOnceAfterSixtyOneMinutesAndNotBefore) {
  LoopbackHttpServer server;
  const std::string hour_later = std::to_string(1780000000 + 40 * 86400);
  server.Route("/sub", List({"a", "b"}, {{"subscription-userinfo", "upload=1024; download=3221225472; total=10737418240; expire=" + hour_later},
                                         {"profile-update-interval", "1"},
                                         {"profile-title", "base64:" + Base64Encode("Провайдер")}}));
  AppHarness h;
  App& app = h.Start("", Timed());
  const Subscription* sub = Add(h, server.Url("/sub"));
  ASSERT_NE(sub, nullptr) << app.Shown(app.status_text);
  // The card's figures come from the headers.
  EXPECT_EQ(sub->provider_hours, 1);
  EXPECT_EQ(sub->upload, 1024);
  EXPECT_EQ(sub->download, 3221225472);
  EXPECT_EQ(sub->total, 10737418240);
  EXPECT_EQ(sub->expire_at, 1780000000 + 40 * 86400);
  EXPECT_EQ(sub->updated_at, 1780000000);
  EXPECT_EQ(SubscriptionShownName(*sub), "Провайдер");
  EXPECT_EQ(DaysLeft(*sub, h.wall->load()), 40);
  ASSERT_EQ(server.RequestCount(), 1u);

  h.spread->store(1 << 30);  // the largest spread the bound allows
  const auto tick_at = [&](int64_t minutes) {
    h.wall->store(1780000000 + minutes * 60);
    app.TickSubscriptions();
    return h.DrainUntil([&] { return !app.SubscriptionRefreshing(sub->id); });
  };
  for (int64_t minutes : {0, 30, 59, 60}) {
    ASSERT_TRUE(tick_at(minutes));
    EXPECT_EQ(server.RequestCount(), 1u) << minutes << " min";
  }
  ASSERT_TRUE(tick_at(61));
  EXPECT_EQ(server.RequestCount(), 2u);
  ASSERT_TRUE(tick_at(61));
  EXPECT_EQ(server.RequestCount(), 2u);  // once, not once a frame
  EXPECT_EQ(FindSubscription(app.state, sub->id)->updated_at, 1780000000 + 61 * 60);
  ASSERT_TRUE(h.SettlePings());
  EXPECT_EQ(h.Stored(), app.state);
}

TEST(AppSubscriptions, AtStartOnlyThoseOlderThanTheirIntervalRefresh) {
  LoopbackHttpServer server;
  server.Route("/old", List({"o1"}));
  server.Route("/fresh", List({"f1"}));
  const int64_t now = 1780000000;
  const std::string file =
      R"({"servers":[{"name":"o","url":")" + Key("o0") + R"(","source":"sub","sub":"1"},{"name":"f","url":")" + Key("f0") +
      R"(","source":"sub","sub":"2"}],"subscriptions":[{"id":"1","url":")" + server.Url("/old") + R"(","every_hours":2,"updated_at":)" +
      std::to_string(now - 3 * 3600) + R"(},{"id":"2","url":")" + server.Url("/fresh") + R"(","updated_at":)" +
      std::to_string(now - 3 * 3600) + R"(}]})";
  AppHarness h;
  App& app = h.Start(file, Timed());
  app.TickSubscriptions();
  ASSERT_TRUE(h.DrainUntil([&] { return !app.SubscriptionRefreshing("1") && !app.SubscriptionRefreshing("2"); }));
  // Two hours of its own against the default day: only the first was due.
  EXPECT_EQ(Urls(app.state), (std::vector<std::string>{Key("o1"), Key("f0")}));
  ASSERT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(server.Requests()[0].target, "/old");

  // The clock set back before the last refresh: refreshed now, not once it has caught up.
  h.wall->store(now - 4 * 3600);
  app.TickSubscriptions();
  ASSERT_TRUE(h.DrainUntil([&] { return !app.SubscriptionRefreshing("1") && !app.SubscriptionRefreshing("2"); }));
  EXPECT_EQ(server.RequestCount(), 3u);
  app.TickSubscriptions();
  ASSERT_TRUE(h.DrainUntil([&] { return !app.SubscriptionRefreshing("1") && !app.SubscriptionRefreshing("2"); }));
  EXPECT_EQ(server.RequestCount(), 3u);  // and then at their intervals again
}

TEST(AppSubscriptions, TwoProvidersRefreshAloneAndWhatTheUserMadeOfANodeSurvivesAReorder) {
  LoopbackHttpServer server;
  server.Enqueue(List({"a1", "a2", "a3"}));
  server.Enqueue(List({"b1", "b2"}));
  AppHarness h;
  App& app = h.Start();
  const std::string a = Add(h, server.Url("/a"))->id;
  const std::string b = Add(h, server.Url("/b"))->id;
  ASSERT_TRUE(h.SettlePings());
  app.ToggleFavourite(Key("a3"));
  app.RenameNode(Key("a2"), "Мой узел");
  app.ChooseNode(Key("a2"));
  // What the user sees of the other subscription's nodes (the refresh measures every node again).
  const auto rows = [&app](size_t from) {
    std::vector<std::string> out;
    for (size_t i = from; i < app.state.nodes.size(); ++i) {
      const Node& n = app.state.nodes[i];
      out.push_back(n.url + "|" + n.name + "|" + n.alias + "|" + n.sub_id + (n.fav ? "|*" : ""));
    }
    return out;
  };
  const std::vector<std::string> b_before = rows(3);

  // The provider reorders its list, drops a1 and adds a4.
  server.Enqueue(List({"a4", "a2", "a3"}));
  app.RefreshSubscription(a);
  ASSERT_TRUE(h.DrainUntil([&] { return !app.fetch_busy; }));
  EXPECT_EQ(Urls(app.state), (std::vector<std::string>{Key("a3"), Key("a4"), Key("a2"), Key("b1"), Key("b2")}));
  EXPECT_TRUE(app.state.nodes[0].fav);
  EXPECT_EQ(app.state.nodes[2].alias, "Мой узел");
  EXPECT_EQ(app.state.selected_url, Key("a2"));
  EXPECT_EQ(rows(3), b_before);
  EXPECT_EQ(server.RequestCount(), 3u);

  // The other refreshes alone, and the first keeps its figures.
  server.Enqueue(List({"b2"}));
  app.RefreshSubscription(b);
  ASSERT_TRUE(h.DrainUntil([&] { return !app.fetch_busy; }));
  EXPECT_EQ(Urls(app.state), (std::vector<std::string>{Key("a3"), Key("a4"), Key("a2"), Key("b2")}));
  ASSERT_TRUE(h.SettlePings());
  EXPECT_EQ(h.Stored(), app.state);

  // A refresh that drops the selected node: the fastest after the latency run takes its place,
  // and the tunnel is not touched.
  h.ping->SetLatency("a3.example", 90);
  h.ping->SetLatency("a2.example", 15);
  h.ping->SetLatency("b2.example", 40);
  app.ChooseNode(Key("a4"));
  server.Enqueue(List({"a2", "a3"}));
  app.RefreshSubscription(a);
  ASSERT_TRUE(h.DrainUntil([&] { return !app.fetch_busy; }));
  ASSERT_TRUE(h.SettlePings());
  EXPECT_EQ(app.state.selected_url, Key("a2"));
  EXPECT_EQ(app.tunnel_state, TunnelState::Idle);
  EXPECT_EQ(h.Stored(), app.state);

  // Removing one takes its nodes, and only its nodes.
  EXPECT_TRUE(app.RemoveSubscriptionAndNodes(a));
  EXPECT_EQ(Urls(app.state), (std::vector<std::string>{Key("b2")}));
  EXPECT_EQ(app.state.selected_url, Key("b2"));  // the selection went with its subscription
  EXPECT_EQ(app.state.sub_url, server.Url("/b"));  // the fields older clients read follow the first
}

TEST(AppSubscriptions, AFailedRefreshLeavesEveryNodeAndRecordsWhy) {
  ScriptedResponse cut = List({"x1", "x2"});
  cut.cut_body_at = 20;
  ScriptedResponse page;
  page.body = "<!DOCTYPE html><html><body>Please log in</body></html>";
  page.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  ScriptedResponse failed;
  failed.status = 503;
  struct Case {
    std::vector<ScriptedResponse> responses;
    Message error;
  };
  const Case cases[] = {
      {{failed, failed}, Message(TextId::SubscriptionHttpStatus, 503)},
      {{cut, cut}, {}},  // the transport's own words for a body cut short
      {{page}, Message(TextId::SubscriptionWebPage)},
  };
  for (const Case& c : cases) {
    LoopbackHttpServer server;
    server.Enqueue(List({"a1", "a2"}));
    for (const ScriptedResponse& r : c.responses) server.Enqueue(r);
    AppHarness h;
    App& app = h.Start();
    const std::string id = Add(h, server.Url("/a"))->id;
    ASSERT_TRUE(h.SettlePings());
    const std::vector<Node> before = app.state.nodes;
    h.wall->store(1780000000 + 7200);
    app.RefreshSubscription(id, false);
    ASSERT_TRUE(h.DrainUntil([&] { return !app.SubscriptionRefreshing(id); }));
    EXPECT_EQ(app.state.nodes, before);
    const Subscription& sub = *FindSubscription(app.state, id);
    EXPECT_FALSE(sub.error.empty());
    if (!c.error.empty()) {
      EXPECT_EQ(sub.error, c.error);
    }
    EXPECT_EQ(sub.updated_at, 1780000000);
    EXPECT_EQ(sub.checked_at, 1780000000 + 7200);
    EXPECT_EQ(h.Stored(), app.state);
    EXPECT_NE(app.log.JoinedText(false).find("не обновлена"), std::string::npos);
  }
}

// Header modes: what the provider receives is, byte for byte, what the add dialog shows.
TEST(AppSubscriptions, EachHeaderModeSendsExactlyItsPreviewAndTheAnonymousIdStays) {
  LoopbackHttpServer server;
  server.SetHandler([](const test::RecordedRequest&) { return List({"a1"}); });
  AppHarness h;
  App& app = h.Start();
  for (const char* mode : {kHeadersFull, kHeadersAnonymous, kHeadersOff}) {
    const size_t seen = server.RequestCount();
    Subscription draft;
    draft.url = server.Url(std::string("/") + mode);
    draft.headers = mode;
    draft.anon_id = mode == std::string(kHeadersAnonymous) ? NewAnonymousId() : "";
    const std::string preview = HeaderPreview(RequestHeadersHere(mode, app.data_dir, draft.anon_id));
    ASSERT_TRUE(app.AddSubscription(draft));
    ASSERT_TRUE(h.DrainUntil([&] { return !app.fetch_busy; }));
    ASSERT_EQ(server.RequestCount(), seen + 1);
    std::string sent;
    const std::vector<test::RecordedRequest> requests = server.Requests();
    for (const auto& [name, value] : requests.back().headers) {
      const std::string lower = ToLower(name);
      if (lower != "host" && lower != "accept-encoding" && lower != "connection") sent += name + ": " + value + "\n";
    }
    EXPECT_EQ(sent, preview) << mode;
    if (mode != std::string(kHeadersFull)) {
      EXPECT_EQ(sent.find(ComputerName()), std::string::npos) << mode;
      EXPECT_EQ(sent.find(DeviceId(app.data_dir)), std::string::npos) << mode;
    }
  }
  // The anonymous subscription sends the same id on every refresh.
  ASSERT_EQ(app.state.subscriptions.size(), 3u);
  ASSERT_NE(FindSubscriptionByUrl(app.state, server.Url("/anonymous")), nullptr);
  const Subscription anon = *FindSubscriptionByUrl(app.state, server.Url("/anonymous"));
  ASSERT_EQ(anon.anon_id.size(), 32u);
  app.RefreshSubscription(anon.id);
  ASSERT_TRUE(h.DrainUntil([&] { return !app.fetch_busy; }));
  EXPECT_EQ(server.Requests().back().Header("x-hwid"), anon.anon_id);
  EXPECT_EQ(h.Stored().subscriptions, app.state.subscriptions);
}

TEST(AppSubscriptions, APastedLinkOfAListedSubscriptionRefreshesItInsteadOfAddingIt) {
  LoopbackHttpServer server;
  server.SetHandler([](const test::RecordedRequest&) { return List({"a1"}); });
  AppHarness h;
  App& app = h.Start();
  app.ImportText(server.Url("/a"), "clipboard", "Family");
  ASSERT_TRUE(h.DrainUntil([&] { return !app.fetch_busy; }));
  app.ImportText(server.Url("/a"), "clipboard", "Other");
  ASSERT_TRUE(h.DrainUntil([&] { return !app.fetch_busy; }));
  EXPECT_EQ(server.RequestCount(), 2u);
  ASSERT_EQ(app.state.subscriptions.size(), 1u);
  EXPECT_EQ(app.state.subscriptions[0].name, "Family");
  EXPECT_FALSE(app.AddSubscription(app.state.subscriptions[0]));  // listed already
}

}  // namespace
}  // namespace velmora
