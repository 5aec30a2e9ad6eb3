// The subscriptions panel driven like a user: reached from the nodes panel, one card per
// subscription with the figures of its headers, the add dialog's header preview, edit, remove
// behind its confirmation, and the nodes panel narrowed to one subscription.
#include <gtest/gtest.h>

#include "app/subscriptions.h"
#include "support/loopback_http.h"
#include "ui/root.h"
#include "ui/screen_harness.h"

namespace velmora::test {
namespace {

std::string Key(const std::string& tag) { return "trojan://pw@" + tag + ".example:443#" + tag; }

// Two subscriptions of two nodes each, the first with usage and expiry figures.
App& StartWithTwo(AppHarness& h) {
  App& app = h.Start();
  app.state.settings.lang = "en";
  const int64_t now = h.wall->load();
  for (const char* id : {"1", "2"}) {
    Subscription sub;
    sub.id = id;
    sub.url = std::string("https://p") + id + ".example/sub";
    app.state.subscriptions.push_back(sub);
    for (const char* n : {"a", "b"}) {
      Node node;
      node.name = std::string(n) + id;
      node.url = Key(node.name);
      node.sub_id = id;
      app.state.nodes.push_back(node);
    }
  }
  Subscription& first = app.state.subscriptions[0];
  first.name = "Family";
  first.upload = 512LL << 20;
  first.download = 1536LL << 20;
  first.total = 10LL << 30;
  first.expire_at = now + 12 * 86400 + 3600;
  first.updated_at = now - 3600;
  app.state.subscriptions[1].title = "Second";
  app.state.subscriptions[1].error = Message(TextId::SubscriptionHttpStatus, 503);
  app.state.selected_url = app.state.nodes[0].url;
  app.screen = Screen::kTunnel;
  ++app.nodes_version;
  return app;
}

void OpenSubscriptions(Screens& s) {
  s.ui.app.nodes_open = true;
  ASSERT_TRUE(s.driver.FramesUntil([&] { return s.ui.nodes_anim == 1.0f; }));
  s.driver.Click("☰");
  s.driver.Frames(2);
}

TEST(SubscriptionsPanel, CardsShowEachSubscriptionsFiguresAndRowsTheirSubscription) {
  AppHarness h;
  App& app = StartWithTwo(h);
  Screens s(app);
  s.ReadText();
  s.ui.app.nodes_open = true;
  ASSERT_TRUE(s.driver.FramesUntil([&] { return s.ui.nodes_anim == 1.0f; }));
  // Several subscriptions: each row names its own.
  EXPECT_TRUE(s.driver.Shows("Family")) << s.driver.ScreenText();
  EXPECT_TRUE(s.driver.Shows("Second")) << s.driver.ScreenText();
  OpenSubscriptions(s);
  ASSERT_TRUE(s.driver.Has("##sub_1"));
  EXPECT_TRUE(s.driver.Shows("2.0 GiB of 10.0 GiB")) << s.driver.ScreenText();
  EXPECT_TRUE(s.driver.Shows("12 days left")) << s.driver.ScreenText();
  EXPECT_TRUE(s.driver.Shows("Nodes: 2")) << s.driver.ScreenText();
  EXPECT_TRUE(s.driver.Shows("Usage not reported")) << s.driver.ScreenText();
  EXPECT_TRUE(s.driver.Shows("Not refreshed yet")) << s.driver.ScreenText();
  EXPECT_TRUE(s.driver.Shows("Last refresh failed: The subscription server answered HTTP 503")) << s.driver.ScreenText();
  EXPECT_TRUE(s.driver.Shows("every 24 h")) << s.driver.ScreenText();

  // NODES narrows the nodes panel to that subscription; the status line leads back to all.
  s.driver.Click("##show_2");
  s.driver.Frames(2);
  EXPECT_FALSE(s.ui.subs_open);
  EXPECT_EQ(s.ui.node_cache.visible, (std::vector<int>{2, 3}));
  s.driver.Click("##sub_filter_clear");
  s.driver.Frames(1);
  EXPECT_EQ(s.ui.node_cache.visible.size(), 4u);
}

TEST(SubscriptionsPanel, EditAndRemoveBehindItsConfirmation) {
  AppHarness h;
  App& app = StartWithTwo(h);
  Screens s(app);
  s.ReadText();
  OpenSubscriptions(s);
  s.driver.Click("##edit_2");
  s.driver.Frames(2);
  ASSERT_TRUE(s.driver.Has("##sub_edit_ok"));
  s.driver.Click("##sub_name");
  s.driver.Type("Work");
  s.driver.Click("##sub_mode");
  s.driver.Click("##mode_anonymous");
  s.driver.Click("##sub_edit_ok");
  s.driver.Frames(2);
  const Subscription& edited = app.state.subscriptions[1];
  EXPECT_EQ(edited.name, "Work");
  EXPECT_EQ(edited.headers, kHeadersAnonymous);
  EXPECT_EQ(edited.anon_id.size(), 32u);
  EXPECT_EQ(h.Stored().subscriptions, app.state.subscriptions);

  s.driver.Click("##remove_1");
  s.driver.Frames(2);
  EXPECT_TRUE(s.driver.Shows("Remove «Family» and its 2 nodes?")) << s.driver.ScreenText();
  s.driver.Click("##sub_remove_no");
  s.driver.Frames(1);
  EXPECT_EQ(app.state.subscriptions.size(), 2u);
  s.driver.Click("##remove_1");
  s.driver.Frames(2);
  s.driver.Click("##sub_remove_yes");
  s.driver.Frames(1);
  ASSERT_EQ(app.state.subscriptions.size(), 1u);
  EXPECT_EQ(app.state.nodes.size(), 2u);
  EXPECT_EQ(app.state.nodes[0].sub_id, "2");
}

TEST(SubscriptionsPanel, TheAddDialogPreviewsTheHeadersItsFirstRequestSends) {
  LoopbackHttpServer server;
  server.SetHandler([](const RecordedRequest&) {
    ScriptedResponse r;
    r.body = Key("n1") + "\n";
    return r;
  });
  AppHarness h;
  App& app = StartWithTwo(h);
  Screens s(app);
  s.ReadText();
  OpenSubscriptions(s);
  s.driver.Click("##subs_add");
  s.driver.Frames(2);
  s.driver.Click("##sub_url");
  s.driver.Type(server.Url("/new"));
  s.driver.Click("##sub_mode");
  s.driver.Click("##mode_anonymous");
  s.driver.Frames(1);
  const std::string preview = s.ui.sub_preview;
  EXPECT_NE(preview.find("x-hwid: " + s.ui.sub_anon_id + "\n"), std::string::npos) << preview;
  EXPECT_EQ(preview.find("x-device-model"), std::string::npos) << preview;
  s.driver.Click("##sub_add_ok");
  ASSERT_TRUE(s.driver.FramesUntil([&] { return !app.fetch_busy; }));
  ASSERT_EQ(app.state.subscriptions.size(), 3u);
  const std::vector<RecordedRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  std::string sent;
  for (const auto& [name, value] : requests[0].headers) {
    if (name != "Host" && name != "Accept-Encoding" && name != "Connection") sent += name + ": " + value + "\n";
  }
  EXPECT_EQ(sent, preview);
  EXPECT_EQ(app.state.subscriptions[2].anon_id, s.ui.sub_anon_id);
}

TEST(SubscriptionsPanel, BytesInBinaryUnits) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0 B"}, {1023, "1023 B"}, {1024, "1.0 KiB"}, {1536, "1.5 KiB"}, {150LL << 20, "150 MiB"},
      {(5LL << 30) + (1LL << 29), "5.5 GiB"}, {3LL << 40, "3.0 TiB"}, {-1, "0 B"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(ui::BytesText(bytes, true), text) << bytes;
  EXPECT_EQ(ui::BytesText(1536, false), "1.5 КиБ");
}

}  // namespace
}  // namespace velmora::test
