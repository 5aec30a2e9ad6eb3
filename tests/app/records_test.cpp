// Records and settings: initial values, language choice, selection and favourites ordering.
#include "app/records.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Pins the defaults of the stored records and the helpers over them for language, selection,
// ordering and ping text. The selection is kept as a url rather than an index, so a lookup
// resolves it against the current list and has to cope with no match or several. Test nodes use
// one string as both url and name, which lets a short string describe a whole list.
Node N(const std::string& url, bool fav = false) {
  Node n;
  n.url = url;
  n.name = url;
  n.fav = fav;
  return n;
}

TEST(Records, InitialValues) {
  const StoredState s;
  EXPECT_TRUE(s.nodes.empty());
  EXPECT_EQ(s.expire, "НЕТ ПОДПИСКИ");
  EXPECT_EQ(s.settings.route, "mixed");
  EXPECT_EQ(s.settings.mode, "proxy");
  EXPECT_EQ(s.settings.dns, "1.1.1.1");
  EXPECT_EQ(s.settings.ip_prefer, "ipv4");
  EXPECT_EQ(s.settings.theme, "#E11D48");
  EXPECT_EQ(s.settings.lang, "ru");
  EXPECT_EQ(s.settings.ping_method, "real");
  EXPECT_EQ(s.settings.url_target, 0);
  EXPECT_TRUE(s.settings.adblock);
  EXPECT_TRUE(s.settings.failover);
  for (bool off : {s.settings.fragment, s.settings.allow_lan, s.settings.mux, s.settings.insecure,
                   s.settings.autoconnect, s.settings.game_mode}) {
    EXPECT_FALSE(off);
  }
  const Node n;
  EXPECT_EQ(n.source, "sub");
  // PingLabel shows -2 as "...", while -1 and -7 read "OFF".
  EXPECT_EQ(n.ping, -2);
  EXPECT_FALSE(n.fav);
}

TEST(Records, EnglishOnlyForExactlyEn) {
  Settings s;
  for (const char* lang : {"EN", "en-US", "", "ru", "e"}) {
    s.lang = lang;
    EXPECT_FALSE(IsEnglish(s)) << lang;
  }
  s.lang = "en";
  EXPECT_TRUE(IsEnglish(s));
}

TEST(Records, SelectionFallsBackToFirstNode) {
  StoredState s;
  EXPECT_EQ(SelectedIndex(s), -1);
  EXPECT_EQ(SelectedNode(s), nullptr);
  s.nodes = {N("a"), N("b"), N("b")};
  EXPECT_EQ(SelectedIndex(s), 0);  // empty selection
  s.selected_url = "zzz";
  EXPECT_EQ(SelectedIndex(s), 0);  // unmatched
  s.selected_url = "b";
  EXPECT_EQ(SelectedIndex(s), 1);  // first match
  // The pointer leads into s.nodes itself, so it does not outlive a reallocation of that vector.
  EXPECT_EQ(SelectedNode(s), &s.nodes[1]);
}

TEST(Records, SelectNodeIgnoresOutOfRange) {
  StoredState s;
  s.nodes = {N("a"), N("b")};
  s.selected_url = "a";
  EXPECT_FALSE(SelectNode(s, -1));
  // With two nodes, 2 is the first index past the end; a refused call leaves the earlier selection
  // in place.
  EXPECT_FALSE(SelectNode(s, 2));
  EXPECT_EQ(s.selected_url, "a");
  EXPECT_TRUE(SelectNode(s, 1));
  EXPECT_EQ(s.selected_url, "b");
}

TEST(Records, SortIsStableFavouritesFirst) {
  std::vector<Node> nodes = {N("1"), N("2", true), N("3"), N("4", true), N("5")};
  SortNodes(nodes);
  std::string order;
  for (const Node& n : nodes) order += n.url;
  // Favourites 2 and 4 move to the front and both groups keep their input order: 24, then 135.
  EXPECT_EQ(order, "24135");
}

TEST(Records, PingLabels) {
  EXPECT_EQ(PingLabel(-2), "...");
  EXPECT_EQ(PingLabel(-1), "OFF");
  EXPECT_EQ(PingLabel(-7), "OFF");
  EXPECT_EQ(PingLabel(0), "0 ms");
  EXPECT_EQ(PingLabel(123), "123 ms");
}

}  // namespace
}  // namespace velmora
