// Node list operations on the stored state: duplicates, aliases, merging a subscription,
// favourites, renaming, removal, clearing, and picking nodes by latency.
#include "app/node_list.h"

#include <gtest/gtest.h>

#include "app/subscriptions.h"

namespace velmora {
namespace {

// The defaults describe an unstarred, never measured subscription node without an alias. The name
// is "name-" plus the key, and the rename test relies on that form: "name-u" counts as the
// original name of the node with key "u".
Node MakeNode(std::string url, int32_t ping = kPingNever, std::string source = "sub", bool fav = false) {
  Node node;
  // This must come before url is moved from on the next line, because a moved-from string has
  // unspecified content.
  node.name = "name-" + url;
  node.url = std::move(url);
  node.source = std::move(source);
  node.ping = ping;
  node.fav = fav;
  return node;
}

// Gives the keys in list order with repeats kept, so one comparison checks membership, order and
// duplicates together.
std::vector<std::string> Urls(const StoredState& state) {
  std::vector<std::string> urls;
  for (const Node& node : state.nodes) urls.push_back(node.url);
  return urls;
}

TEST(InsertManualNodes, SkipsKeysAlreadyPresentOrRepeatedAndSelectsFirstAdded) {
  StoredState state;
  state.nodes = {MakeNode("b")};
  state.selected_url = "b";
  // "b" is already listed and the second "a" repeats a key of the same batch, so two nodes are
  // added. The kept "a" carries the name "A", not "A2". The final true lets the selection move
  // from "b", which is still listed, to the first node added.
  const int added = InsertManualNodes(state, {{"A", "a"}, {"B", "b"}, {"C", "c"}, {"A2", "a"}}, "", true);
  EXPECT_EQ(added, 2);
  EXPECT_EQ(Urls(state), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(state.nodes[1].name, "A");
  EXPECT_EQ(state.nodes[1].source, "manual");
  EXPECT_EQ(state.nodes[1].ping, kPingNever);
  EXPECT_FALSE(state.nodes[1].fav);
  EXPECT_EQ(state.selected_url, "a");

  // While a tunnel runs the selection stays.
  EXPECT_EQ(InsertManualNodes(state, {{"D", "d"}}, "", false), 1);
  EXPECT_EQ(state.selected_url, "a");
  // Everything known: nothing added, nothing changed.
  const StoredState before = state;
  // The call passes an alias text and allows selecting, yet with no node added neither may take
  // effect. Comparing the whole state also catches a changed alias or expire text.
  EXPECT_EQ(InsertManualNodes(state, {{"A", "a"}, {"D", "d"}}, "x", true), 0);
  EXPECT_EQ(state, before);
}

// Keys whose repeats a worker dropped first (the first of each kept) end as the same list as the
// keys added with their repeats, into an empty list and into one that holds some of them.
TEST(InsertManualNodes, DistinctKeysEndAsTheKeysWithTheirRepeats) {
  // The repeats of "a" and "b" carry other names, so the names in the result show which copy was
  // kept.
  const KeyList keys = {{"A", "a"}, {"B", "b"}, {"A2", "a"}, {"C", "c"}, {"B2", "b"}, {"D", "d"}};
  KeyList distinct = keys;
  DropRepeatedKeys(distinct);
  EXPECT_EQ(distinct, (KeyList{{"A", "a"}, {"B", "b"}, {"C", "c"}, {"D", "d"}}));
  // With the empty list four keys are added. With "c" and "x" listed, "c" is skipped and three are
  // added, while "x" is in neither key list and must simply stay.
  for (const std::vector<std::string>& listed : {std::vector<std::string>{}, std::vector<std::string>{"c", "x"}}) {
    StoredState with_repeats;
    for (const std::string& url : listed) with_repeats.nodes.push_back(MakeNode(url));
    // Copied before the first insertion, so both calls start from the same nodes.
    StoredState without = with_repeats;
    const int added = InsertManualNodes(with_repeats, keys, "", true);
    // The extra true goes with the list whose repeats are already dropped. The returned count must
    // agree as well as the final state.
    EXPECT_EQ(InsertManualNodes(without, distinct, "", true, true), added);
    EXPECT_EQ(without, with_repeats) << listed.size();
  }
}

TEST(InsertManualNodes, AliasOnlyForALoneKey) {
  struct Case {
    KeyList keys;
    const char* alias_text;
    const char* expected_alias;
  };
  // Surrounding blanks and the line break are trimmed away, and text made of blanks alone counts
  // as no alias. With two keys the text cannot belong to one of them, so neither gets it.
  const Case cases[] = {
      {{{"N", "k1"}}, "  Мой узел \n", "Мой узел"},
      {{{"N", "k1"}}, "   ", ""},
      {{{"N", "k1"}, {"M", "k2"}}, "Name", ""},
  };
  for (const Case& c : cases) {
    StoredState state;
    // Without this check a call that added nothing would pass, since the loop below would have no
    // nodes to look at.
    ASSERT_GT(InsertManualNodes(state, c.keys, c.alias_text, true), 0);
    for (const Node& node : state.nodes) EXPECT_EQ(node.alias, c.expected_alias) << c.alias_text;
  }
}

TEST(InsertManualNodes, ExpireBecomesManualOnlyWithoutSubscription) {
  struct Case {
    const char* expire;
    const char* sub_url;
    const char* expected;
  };
  // The manual text replaces an empty expire or the "none" text, and just when sub_url is empty.
  // An active text stays even without a sub_url, and a known sub_url keeps the "none" text as it
  // is.
  const Case cases[] = {
      {kExpireNone, "", kExpireManual},
      {"", "", kExpireManual},
      {kExpireActive, "", kExpireActive},
      {kExpireNone, "https://sub.example/x", kExpireNone},
  };
  for (const Case& c : cases) {
    StoredState state;
    state.expire = c.expire;
    state.sub_url = c.sub_url;
    InsertManualNodes(state, {{"N", "k"}}, "", true);
    EXPECT_EQ(state.expire, c.expected) << c.expire << " / " << c.sub_url;
  }
  // With no keys nothing is added, so expire keeps its initial value instead of turning manual.
  StoredState untouched;
  InsertManualNodes(untouched, {}, "", true);
  EXPECT_EQ(untouched.expire, kExpireNone);
}

TEST(InsertManualNodes, NewNodesGoAfterFavourites) {
  StoredState state;
  state.nodes = {MakeNode("fav", 10, "sub", true), MakeNode("plain")};
  // The new node goes to the end of the list, behind the unstarred "plain", not directly behind
  // the last favourite.
  InsertManualNodes(state, {{"N", "new"}}, "", true);
  EXPECT_EQ(Urls(state), (std::vector<std::string>{"fav", "plain", "new"}));
}

// Ties a node to a subscription by sub_id, which MakeNode leaves unset. ReplaceSubscriptionNodes
// uses that id to tell the nodes it may replace from those of other subscriptions.
Node OfSub(Node node, std::string sub_id = "1") {
  node.sub_id = std::move(sub_id);
  return node;
}

TEST(ReplaceSubscriptionNodes, KeepsUserValuesAndManualNodesDropsVanishedSubNodes) {
  StoredState state;
  Node kept = OfSub(MakeNode("s1", 80, "sub", false));
  kept.alias = "Мой";
  Node starred = OfSub(MakeNode("s2", 55, "sub", true));
  // The stored order differs from the order the subscription sends. "gone" is missing from the new
  // keys, "m1" is manual and not listed, and "s3" was added by hand but is now listed.
  state.nodes = {starred, kept, OfSub(MakeNode("gone", 12)), MakeNode("m1", 30, "manual"), MakeNode("s3", 5, "manual")};
  state.selected_url = "s1";

  // The result is false because the selected "s1" is still in the list; the next test gets true
  // when the selected key vanishes. Before favourites move, the merged order is s1, s2, s3, s4,
  // m1; the starred s2 then goes to the front.
  EXPECT_FALSE(ReplaceSubscriptionNodes(state, "1", {{"New s1", "s1"}, {"S2", "s2"}, {"S3", "s3"}, {"S4", "s4"}}));

  // Subscription order, then manual nodes not listed, then favourites moved first.
  EXPECT_EQ(Urls(state), (std::vector<std::string>{"s2", "s1", "s3", "s4", "m1"}));
  const Node& s1 = state.nodes[1];
  EXPECT_EQ(s1.name, "New s1");
  EXPECT_EQ(s1.alias, "Мой");
  EXPECT_EQ(s1.ping, 80);
  EXPECT_EQ(s1.source, "sub");
  EXPECT_TRUE(state.nodes[0].fav);
  EXPECT_EQ(state.nodes[0].ping, 55);
  // A manual node the subscription now lists becomes a subscription node with its ping.
  EXPECT_EQ(state.nodes[2].source, "sub");
  EXPECT_EQ(state.nodes[2].sub_id, "1");
  EXPECT_EQ(state.nodes[2].ping, 5);
  EXPECT_EQ(state.nodes[3].ping, kPingNever);
  EXPECT_EQ(state.nodes[4].source, "manual");
  EXPECT_EQ(state.selected_url, "s1");
}

TEST(ReplaceSubscriptionNodes, LaterDuplicateWinsAndVanishedSelectionMovesToFirst) {
  StoredState state;
  Node first = OfSub(MakeNode("d", 10));
  first.alias = "first";
  Node second = OfSub(MakeNode("d", 20));
  second.alias = "second";
  // Two stored nodes share the key "d", but the subscription lists it once. The single node that
  // results takes alias "second" and ping 20 from the later copy.
  state.nodes = {first, second, OfSub(MakeNode("old"))};
  state.selected_url = "old";
  EXPECT_TRUE(ReplaceSubscriptionNodes(state, "1", {{"X", "x"}, {"D", "d"}}));
  ASSERT_EQ(Urls(state), (std::vector<std::string>{"x", "d"}));
  EXPECT_EQ(state.nodes[1].alias, "second");
  EXPECT_EQ(state.nodes[1].ping, 20);
  EXPECT_EQ(state.selected_url, "x");

  // An empty key list removes the subscription's nodes. The selection keeps the old key here,
  // whereas RemoveNodes empties it when the last node goes.
  ReplaceSubscriptionNodes(state, "1", {});
  EXPECT_TRUE(state.nodes.empty());
  EXPECT_EQ(state.selected_url, "x");  // nothing left to select
}

TEST(ReplaceSubscriptionNodes, OnlyItsOwnNodesChangeAndAKeyStaysWithTheSubscriptionListingItFirst) {
  StoredState state;
  // The nodes of subscription 1 stand apart, with those of subscription 2 between them. After the
  // merge they are together at the front in the order received: a3, a2, a1. "shared" is left out
  // of that group because subscription 2 already holds it.
  state.nodes = {OfSub(MakeNode("a1"), "1"), OfSub(MakeNode("b1"), "2"), OfSub(MakeNode("shared"), "2"),
                 OfSub(MakeNode("a2"), "1"), MakeNode("m", 7, "manual")};
  state.selected_url = "b1";
  // Reordered, one new key, one key that subscription 2 already has.
  ReplaceSubscriptionNodes(state, "1", {{"A3", "a3"}, {"A2", "a2"}, {"Shared", "shared"}, {"A1", "a1"}});
  EXPECT_EQ(Urls(state), (std::vector<std::string>{"a3", "a2", "a1", "b1", "shared", "m"}));
  EXPECT_EQ(state.nodes[4].sub_id, "2");
  EXPECT_EQ(state.selected_url, "b1");
  // A subscription new to the list goes before the keys added by hand.
  ReplaceSubscriptionNodes(state, "3", {{"C", "c"}});
  EXPECT_EQ(Urls(state), (std::vector<std::string>{"a3", "a2", "a1", "b1", "shared", "c", "m"}));
}

TEST(ToggleFavouriteNodes, StarringTheLastOfFiveMovesItToTheTop) {
  StoredState state;
  for (const char* url : {"1", "2", "3", "4", "5"}) state.nodes.push_back(MakeNode(url));
  // The result holds the new star value, and it is empty when no node has the key.
  EXPECT_EQ(ToggleFavouriteNodes(state, "5"), std::vector<bool>{true});
  EXPECT_EQ(Urls(state), (std::vector<std::string>{"5", "1", "2", "3", "4"}));
  EXPECT_EQ(ToggleFavouriteNodes(state, "5"), std::vector<bool>{false});
  // Unstarring does not bring back the old place. With no favourites left the stable sort has
  // nothing to move, so "5" stays on top.
  EXPECT_EQ(Urls(state), (std::vector<std::string>{"5", "1", "2", "3", "4"}));
  EXPECT_TRUE(ToggleFavouriteNodes(state, "absent").empty());
}

TEST(ToggleFavouriteNodes, EveryNodeOfASortedOrUnsortedListEndsWhereTheStableSortPutsIt) {
  // Favourites 1, 4 and 7 sorted to the front, and the same nodes unsorted; each node starred
  // or unstarred once; with a duplicate key, both copies flip.
  for (const bool sorted : {true, false}) {
    for (const char* url : {"1", "2", "3", "4", "5", "6", "7", "8", "dup"}) {
      StoredState state;
      for (const char* u : {"1", "2", "dup", "3", "4", "5", "6", "7", "8", "dup"}) {
        Node n = MakeNode(u);
        n.fav = std::string(u) == "1" || std::string(u) == "4" || std::string(u) == "7";
        state.nodes.push_back(n);
      }
      if (sorted) SortNodes(state.nodes);
      // The expected list is made the plain way, by flipping the flag on each match and sorting
      // the whole list. Starring "2" in the unsorted list must give 1, 2, 4, 7, dup, 3, 5, 6, 8,
      // dup, so moving just the toggled node would not be enough.
      std::vector<Node> expected = state.nodes;
      for (Node& n : expected) {
        if (n.url == url) n.fav = !n.fav;
      }
      SortNodes(expected);
      ToggleFavouriteNodes(state, url);
      EXPECT_EQ(state.nodes, expected) << url << (sorted ? " sorted" : " unsorted");
    }
  }
}

TEST(RenameNodes, AliasIsTrimmedTextOrEmptyForTheOriginalName) {
  struct Case {
    const char* text;
    const char* alias;
  };
  // The last two texts equal the name MakeNode gives key "u". The second of them matches only
  // after trimming, so trimming has to come before the comparison.
  const Case cases[] = {{"  Офис ", "Офис"}, {"", ""}, {"name-u", ""}, {" name-u ", ""}};
  for (const Case& c : cases) {
    StoredState state;
    state.nodes = {MakeNode("u"), MakeNode("u"), MakeNode("other")};
    // Starting from a filled alias proves that an expected empty alias was really cleared, and
    // that "other" was left alone.
    state.nodes[0].alias = state.nodes[1].alias = state.nodes[2].alias = "old";
    RenameNodes(state, "u", c.text);
    EXPECT_EQ(state.nodes[0].alias, c.alias) << c.text;
    EXPECT_EQ(state.nodes[1].alias, c.alias) << c.text;
    EXPECT_EQ(state.nodes[2].alias, "old");
  }
}

TEST(RemoveNodes, RemovesEveryCopyAndMovesTheSelection) {
  StoredState state;
  state.nodes = {MakeNode("a"), MakeNode("b"), MakeNode("a"), MakeNode("c")};
  state.selected_url = "a";
  // Both copies of "a" go at once, and the selection moves to "b", the first node left. Removing
  // the unselected "c" below leaves the selection where it is.
  RemoveNodes(state, "a");
  EXPECT_EQ(Urls(state), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(state.selected_url, "b");
  RemoveNodes(state, "c");
  EXPECT_EQ(state.selected_url, "b");
  RemoveNodes(state, "b");
  EXPECT_TRUE(state.nodes.empty());
  EXPECT_EQ(state.selected_url, "");
}

TEST(ClearNodeList, ResetsListAndSubscriptionButNotSettings) {
  StoredState state;
  state.nodes = {MakeNode("a")};
  state.expire = kExpireManual;
  state.sub_url = "s";
  state.sub_name = "n";
  state.selected_url = "a";
  state.settings.lang = "en";
  ClearNodeList(state);
  // A fresh state with the same language is the whole expectation, so any list or subscription
  // member that ClearNodeList missed would show up as a difference.
  StoredState expected;
  expected.settings.lang = "en";
  EXPECT_EQ(state, expected);
}

TEST(PickFailoverCandidate, FastestUntriedThenFirstNeverMeasured) {
  struct Case {
    std::vector<int32_t> pings;
    std::set<std::string> tried;
    std::optional<size_t> expected;
  };
  // In the first case nodes 1 and 2 tie at 80 ms and the earlier wins; once 1 is tried, node 2
  // still beats the 120 ms of node 0. A node whose check failed (-1) is not picked even when
  // untried, so three failures give no candidate.
  const Case cases[] = {
      {{120, 80, 80}, {}, 1},
      {{120, 80, 80}, {"1"}, 2},
      {{0, 5}, {}, 0},                  // 0 ms is a measurement
      {{-1, -2, 40}, {"2"}, 1},         // only failed or tried measured: first never measured
      {{-2, -1, -2}, {"0"}, 2},
      {{-1, -1, -1}, {"0"}, std::nullopt},
      {{50, -2}, {"0", "1"}, std::nullopt},
      {{}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<Node> nodes;
    // Each node's key is its index as text, which is how the tried sets name nodes.
    for (size_t i = 0; i < c.pings.size(); ++i) nodes.push_back(MakeNode(std::to_string(i), c.pings[i]));
    EXPECT_EQ(PickFailoverCandidate(nodes, c.tried), c.expected) << ::testing::PrintToString(c.pings);
  }
}

TEST(FastestNode, SmallestPositivePingEarliestOnTie) {
  struct Case {
    std::vector<int32_t> pings;
    std::optional<size_t> expected;
  };
  // Zero does not count as a measurement here, unlike in PickFailoverCandidate: {0, 7} gives node
  // 1, while failover picks node 0 from {0, 5}.
  const Case cases[] = {
      {{0, -1, -2}, std::nullopt},
      {{90, 45, 45}, 1},
      {{0, 7}, 1},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<Node> nodes;
    for (size_t i = 0; i < c.pings.size(); ++i) nodes.push_back(MakeNode(std::to_string(i), c.pings[i]));
    EXPECT_EQ(FastestNode(nodes), c.expected) << ::testing::PrintToString(c.pings);
  }
}

}  // namespace
}  // namespace velmora
