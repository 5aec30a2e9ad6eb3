// Several subscriptions in servers.json: the list and each node's subscription round trip, a
// file of today (one sub_url, manual keys only, none) becomes the list it means, and a file the
// new client writes still reads, nodes and all, by the rules today's reader follows.
#include <gtest/gtest.h>

#include "app/servers_store.h"
#include "app/subscriptions.h"

namespace velmora {
namespace {

using Json = nlohmann::json;

// Today's reader, by its rules: the root's four strings and the node objects' six members, each
// only from its own type, nodes without a url dropped; everything else is passed over.
StoredState TodaysReader(const std::string& text) {
  StoredState s;
  const Json doc = Json::parse(text, nullptr, false);
  if (!doc.is_object()) return s;
  auto str = [](const Json& obj, const char* key, std::string& out) {
    if (obj.contains(key) && obj[key].is_string()) out = obj[key].get<std::string>();
  };
  str(doc, "expire", s.expire);
  str(doc, "sub_url", s.sub_url);
  str(doc, "sub_name", s.sub_name);
  str(doc, "selected_url", s.selected_url);
  if (doc.contains("servers") && doc["servers"].is_array()) {
    for (const Json& e : doc["servers"]) {
      if (!e.is_object()) continue;
      Node n;
      str(e, "name", n.name);
      str(e, "url", n.url);
      str(e, "source", n.source);
      str(e, "alias", n.alias);
      if (e.contains("fav") && e["fav"].is_boolean()) n.fav = e["fav"].get<bool>();
      if (e.contains("ping") && e["ping"].is_number_integer()) n.ping = e["ping"].get<int32_t>();
      if (!n.url.empty()) s.nodes.push_back(n);
    }
  }
  return s;
}

Node SubNode(const std::string& url, const std::string& sub_id, bool fav = false) {
  Node n;
  n.name = "N " + url;
  n.url = url;
  n.source = sub_id.empty() ? "manual" : "sub";
  n.sub_id = sub_id;
  n.fav = fav;
  n.ping = 40;
  return n;
}

StoredState TwoProviders() {
  StoredState s;
  Subscription a;
  a.id = "1";
  a.url = "https://a.example/sub?token=1";
  a.name = "Семья";
  a.every_hours = 6;
  a.provider_hours = 12;
  a.updated_at = 1780000000;
  a.checked_at = 1780003600;
  a.error = Message(TextId::SubscriptionUnavailable, Message(TextId::SubscriptionHttpStatus, 502));
  a.upload = 1024;
  a.download = 5368709120;
  a.total = 107374182400;
  a.expire_at = 1790000000;
  a.expire = "ДО 01.01.2027 (45 ДН.)";
  a.headers = kHeadersAnonymous;
  a.anon_id = "00112233445566778899aabbccddeeff";
  Subscription b;
  b.id = "2";
  b.url = "https://b.example/list";
  b.title = "Provider B";
  b.headers = kHeadersOff;
  s.subscriptions = {a, b};
  s.nodes = {SubNode("trojan://a1", "1", true), SubNode("trojan://b1", "2"), SubNode("trojan://m1", "")};
  s.selected_url = "trojan://b1";
  SyncLegacyFields(s);
  return s;
}

TEST(SubscriptionsStore, TheListAndEachNodesSubscriptionRoundTrip) {
  const StoredState s = TwoProviders();
  EXPECT_EQ(ParseServersText(SerializeServers(s)), s);
  EXPECT_EQ(ParseServersText(CompactServersText(s)), s);
  const Json doc = Json::parse(SerializeServers(s));
  // The first subscription is also written where older clients look for it.
  EXPECT_EQ(doc["sub_url"], "https://a.example/sub?token=1");
  EXPECT_EQ(doc["sub_name"], "Семья");
  EXPECT_EQ(doc["expire"], "ДО 01.01.2027 (45 ДН.)");
  // Unknown counts are null, not 0; a node added by hand names no subscription.
  EXPECT_TRUE(doc["subscriptions"][1]["total"].is_null());
  EXPECT_FALSE(doc["servers"][2].contains("sub"));
  // The error keeps its key, so it reads in either language after a restart.
  const Message error = ParseServersText(SerializeServers(s)).subscriptions[0].error;
  EXPECT_EQ(error.En(), "Subscription unavailable: The subscription server answered HTTP 502");
}

TEST(SubscriptionsStore, ANewFileReadByTodaysReaderKeepsItsNodesAndFirstSubscription) {
  const StoredState s = TwoProviders();
  for (const std::string& text : {SerializeServers(s), CompactServersText(s)}) {
    const StoredState old = TodaysReader(text);
    ASSERT_EQ(old.nodes.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(old.nodes[i].url, s.nodes[i].url);
      EXPECT_EQ(old.nodes[i].source, s.nodes[i].source);
      EXPECT_EQ(old.nodes[i].fav, s.nodes[i].fav);
      EXPECT_EQ(old.nodes[i].ping, s.nodes[i].ping);
    }
    EXPECT_EQ(old.sub_url, s.subscriptions[0].url);
    EXPECT_EQ(old.selected_url, s.selected_url);
  }
}

TEST(SubscriptionsStore, TodaysFilesBecomeTheListTheyMeanAndRoundTrip) {
  struct Case {
    const char* what;
    std::string text;
    size_t subscriptions;
    std::vector<std::string> node_subs;
  };
  const Case cases[] = {
      {"one subscription",
       R"({"expire":"АКТИВНА","selected_url":"","servers":[{"fav":false,"name":"A","ping":null,"source":"sub","url":"trojan://a"},)"
       R"({"fav":false,"name":"M","ping":null,"source":"manual","url":"trojan://m"}],"sub_name":"Моя","sub_url":"https://x.example/s"})",
       1, {"1", ""}},
      {"manual keys only",
       R"({"expire":"РУЧНЫЕ КЛЮЧИ","selected_url":"","servers":[{"fav":false,"name":"M","ping":null,"source":"manual","url":"trojan://m"}],"sub_name":"","sub_url":""})",
       0, {""}},
      {"none", R"({"expire":"НЕТ ПОДПИСКИ","selected_url":"","servers":[],"sub_name":"","sub_url":""})", 0, {}},
  };
  for (const Case& c : cases) {
    StoredState s = ParseServersText(c.text);
    const StoredState as_read = s;
    AdoptLegacySubscription(s);
    ASSERT_EQ(s.subscriptions.size(), c.subscriptions) << c.what;
    std::vector<std::string> subs;
    for (const Node& n : s.nodes) subs.push_back(n.sub_id);
    EXPECT_EQ(subs, c.node_subs) << c.what;
    // The fields older clients read stay what they were, and the new file reads back the same.
    EXPECT_EQ(s.sub_url, as_read.sub_url) << c.what;
    EXPECT_EQ(s.sub_name, as_read.sub_name) << c.what;
    EXPECT_EQ(s.expire, as_read.expire) << c.what;
    EXPECT_EQ(ParseServersText(SerializeServers(s)), s) << c.what;
    if (c.subscriptions == 0) {
      EXPECT_EQ(SerializeServers(s), SerializeServers(as_read)) << c.what;
    }
  }
  StoredState one = ParseServersText(cases[0].text);
  AdoptLegacySubscription(one);
  EXPECT_EQ(one.subscriptions[0].url, "https://x.example/s");
  EXPECT_EQ(one.subscriptions[0].name, "Моя");
  EXPECT_EQ(one.subscriptions[0].updated_at, 0);  // never refreshed here: the first start does
}

TEST(SubscriptionsStore, UnusableSubscriptionEntriesAndMembersFallBack) {
  const StoredState s = ParseServersText(
      R"({"subscriptions":[7,{"url":"https://no-id"},{"id":"1","url":"https://a","headers":"loud","every_hours":-3,)"
      R"("total":"lots","upload":12.5,"download":9,"error":{"key":"NoSuchKey"},"expire_at":null},)"
      R"({"id":"1","url":"https://again"},{"id":"2","url":"https://b","every_hours":99999,"error":"plain text"}]})");
  ASSERT_EQ(s.subscriptions.size(), 2u);
  const Subscription& a = s.subscriptions[0];
  EXPECT_EQ(a.url, "https://a");
  EXPECT_EQ(a.headers, kHeadersFull);
  EXPECT_EQ(a.every_hours, 0);
  EXPECT_EQ(a.total, kUnknown);
  EXPECT_EQ(a.upload, kUnknown);
  EXPECT_EQ(a.download, 9);
  EXPECT_EQ(a.expire_at, kUnknown);
  EXPECT_TRUE(a.error.empty());
  EXPECT_EQ(s.subscriptions[1].every_hours, 0);
  EXPECT_EQ(s.subscriptions[1].error.En(), "plain text");
}

}  // namespace
}  // namespace velmora
