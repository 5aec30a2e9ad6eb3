// The nodes panel driven like a user: choosing a node while idle and while connected, the star,
// the context menu, BEST, the filter with Cyrillic, the tool row while a run is pending, Escape
// and the empty list.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "support/core_fixtures.h"
#include "ui/imgui_compat.h"
#include "ui/screen_harness.h"
#include "base/texts.h"

namespace velmora::test {
namespace {

std::string Key(int n) { return "trojan://pw@h" + std::to_string(n) + ".example:443#N" + std::to_string(n); }

// A subscription list of the given names (keys 1, 2, ...), measured and settled, language lang.
App& StartWithNames(AppHarness& h, const std::vector<std::string>& names, const char* lang = "en",
                    const HarnessOptions& options = {}) {
  App& app = h.Start("", options);
  app.state.settings.lang = lang;
  KeyList keys;
  for (size_t i = 0; i < names.size(); ++i) keys.emplace_back(names[i], Key(static_cast<int>(i) + 1));
  app.ApplySubscription("https://sub.example/list", "", keys);
  EXPECT_TRUE(h.SettlePings());
  return app;
}

void ClickStar(Screens& s, size_t row) {
  const SeenItem item = Row(s, row);
  s.driver.ClickAt(ImVec2(item.rect.Min.x + 14, item.rect.GetCenter().y));
  s.driver.MoveMouseAway();
}

void ClickName(Screens& s, size_t row) {
  s.driver.ClickAt(Row(s, row).rect.GetCenter());
  s.driver.MoveMouseAway();
}

TEST(NodesPanel, ChoosingWhileIdleOnlySelectsAndCloses) {
  AppHarness h;
  App& app = StartWithNames(h, {"Alpha", "Beta"});
  Screens s(app);
  OpenPanel(s);
  ClickName(s, 1);
  EXPECT_EQ(app.state.selected_url, Key(2));
  EXPECT_EQ(h.Stored().selected_url, Key(2));
  EXPECT_FALSE(app.nodes_open);
  EXPECT_EQ(app.tunnel_state, TunnelState::Idle);
  EXPECT_EQ(app.current_attempt, 0u);

  // The node already selected: the panel only closes.
  OpenPanel(s);
  ClickName(s, 1);
  EXPECT_EQ(app.state.selected_url, Key(2));
  EXPECT_FALSE(app.nodes_open);
  EXPECT_EQ(app.current_attempt, 0u);
  // Closed means gone once the slide is over.
  ASSERT_TRUE(s.driver.FramesUntil([&] { return s.ui.nodes_anim == 0.0f; }));
  EXPECT_FALSE(s.driver.Has("##row"));
}

TEST(NodesPanel, ChoosingAnotherNodeWhileConnectedReconnectsToIt) {
  AppHarness h;
  HarnessOptions options;
  options.exe_dir = h.dir / "exe";
  MakeFakeCore(options.exe_dir, "slow_test 300");
  App& app = StartWithNames(h, {"Alpha", "Beta"}, "en", options);
  Screens s(app);
  app.Connect();
  ASSERT_TRUE(s.driver.FramesUntil([&] { return app.tunnel_state != TunnelState::Connecting; })) << app.Shown(app.status_text);
  ASSERT_EQ(app.tunnel_state, TunnelState::Connected) << app.Shown(app.status_text);
  const uint64_t attempt = app.current_attempt;

  OpenPanel(s);
  ClickName(s, 1);
  EXPECT_FALSE(app.nodes_open);
  EXPECT_EQ(app.state.selected_url, Key(2));
  EXPECT_EQ(app.current_url, Key(2));
  EXPECT_GT(app.current_attempt, attempt);
  ASSERT_TRUE(s.driver.FramesUntil([&] { return app.tunnel_state == TunnelState::Connected; })) << app.Shown(app.status_text);
}

// The menu's Connect does what it says: while disconnected it selects the node and connects to
// it (a click on the row only selects).
TEST(NodesPanel, ContextMenuConnectConnectsWhileDisconnected) {
  AppHarness h;
  HarnessOptions options;
  options.exe_dir = h.dir / "exe";
  MakeFakeCore(options.exe_dir, "slow_test 300");
  App& app = StartWithNames(h, {"Alpha", "Beta"}, "en", options);
  Screens s(app);
  OpenPanel(s);
  ASSERT_EQ(app.tunnel_state, TunnelState::Idle);
  MenuPick(s, 1, "##ctx_connect");
  EXPECT_FALSE(app.nodes_open);
  EXPECT_EQ(app.state.selected_url, Key(2));
  EXPECT_EQ(app.current_url, Key(2));
  EXPECT_NE(app.tunnel_state, TunnelState::Idle);
  ASSERT_TRUE(s.driver.FramesUntil([&] { return app.tunnel_state == TunnelState::Connected; })) << app.Shown(app.status_text);
  app.Disconnect();
  ASSERT_TRUE(s.driver.FramesUntil([&] { return app.tunnel_state == TunnelState::Idle; }));
}

TEST(NodesPanel, StarTogglesTheFavouriteAndKeepsThePanelOpen) {
  AppHarness h;
  App& app = StartWithNames(h, {"Alpha", "Beta"});
  Screens s(app);
  OpenPanel(s);
  ClickStar(s, 1);
  EXPECT_TRUE(app.nodes_open);
  ASSERT_EQ(app.state.nodes.size(), 2u);
  EXPECT_EQ(app.state.nodes[0].url, Key(2));  // favourites first
  EXPECT_TRUE(app.state.nodes[0].fav);
  EXPECT_TRUE(h.Stored().nodes[0].fav);
  EXPECT_EQ(app.Shown(app.toast_text), "Added to favorites");
  EXPECT_EQ(app.state.selected_url, Key(1));  // the star does not select

  s.driver.Frame();
  ClickStar(s, 0);
  EXPECT_FALSE(app.state.nodes[0].fav || app.state.nodes[1].fav);
  EXPECT_EQ(app.Shown(app.toast_text), "Removed from favorites");
  EXPECT_TRUE(app.nodes_open);
}

TEST(NodesPanel, ContextMenuCopiesRenamesAndDeletes) {
  AppHarness h;
  App& app = StartWithNames(h, {"Alpha", "Beta", "Gamma"}, "ru");
  Screens s(app);
  OpenPanel(s);

  MenuPick(s, 1, "##ctx_copy");
  EXPECT_EQ(s.desktop.written, std::vector<std::string>{Key(2)});
  EXPECT_EQ(app.Shown(app.toast_text), Message(TextId::KeyCopied).Ru());
  // A clipboard that refuses: no toast claims the key was copied.
  s.desktop.clipboard_accepts = false;
  app.toast_text = {};
  MenuPick(s, 2, "##ctx_copy");
  EXPECT_EQ(app.Shown(app.toast_text), "");

  MenuPick(s, 1, "##ctx_rename");
  s.driver.Frame();
  EXPECT_TRUE(s.driver.Has("##renamebuf"));
  EXPECT_EQ(s.ui.rename_url, Key(2));
  EXPECT_EQ(s.ui.rename_input, "Beta");
  s.driver.Click("##cancelren");
  EXPECT_FALSE(s.driver.Has("##renamebuf"));
  EXPECT_TRUE(app.nodes_open);

  MenuPick(s, 0, "##ctx_delete");  // the selected node, without a question
  ASSERT_EQ(app.state.nodes.size(), 2u);
  EXPECT_EQ(app.state.nodes[0].url, Key(2));
  EXPECT_EQ(h.Stored().nodes.size(), 2u);
  EXPECT_EQ(app.SelectedIndex(), 0);

  MenuPick(s, 1, "##ctx_fav");
  EXPECT_TRUE(app.state.nodes[0].fav);
  EXPECT_EQ(app.state.nodes[0].url, Key(3));
  MenuPick(s, 1, "##ctx_connect");
  EXPECT_EQ(app.state.selected_url, Key(2));
  EXPECT_FALSE(app.nodes_open);
}

TEST(NodesPanel, BestSelectsTheFastestOrStartsMeasuring) {
  AppHarness h;
  App& app = StartWithNames(h, {"Alpha", "Beta", "Gamma"});
  Screens s(app);
  app.state.nodes[0].ping = 120;
  app.state.nodes[1].ping = 45;
  app.state.nodes[2].ping = -1;
  OpenPanel(s);
  s.driver.Click("##best");
  EXPECT_EQ(app.state.selected_url, Key(2));
  EXPECT_EQ(app.Shown(app.toast_text), "Best node: 45 ms");
  EXPECT_FALSE(app.nodes_open);

  // Nothing measured above 0: a run starts and the panel stays.
  for (Node& node : app.state.nodes) node.ping = -2;
  app.state.nodes[0].ping = 0;
  const size_t runs = h.methods.size();
  OpenPanel(s);
  s.driver.Click("##best");
  EXPECT_EQ(app.Shown(app.toast_text), "Measuring latency...");
  EXPECT_GT(h.methods.size(), runs);
  EXPECT_TRUE(app.nodes_open);
  EXPECT_EQ(app.state.selected_url, Key(2));
  EXPECT_TRUE(h.SettlePings());
}

TEST(NodesPanel, FilterFindsCyrillicNamesWhateverTheirCase) {
  AppHarness h;
  App& app = StartWithNames(h, {"Германия 1", "Netherlands 2", "германия 2", "ГЕРМЕС"}, "ru");
  Screens s(app);
  s.ReadText();
  OpenPanel(s);
  EXPECT_EQ(s.driver.All("##row").size(), 4u);
  s.driver.Click("##filter");
  s.driver.Type("гЕРМ");
  s.driver.Frame();
  ASSERT_EQ(s.driver.All("##row").size(), 3u);
  s.driver.Type("АН");
  s.driver.Frame();
  ASSERT_EQ(s.driver.All("##row").size(), 2u);
  std::vector<std::string> shown;
  for (const int index : s.ui.node_cache.visible) shown.push_back(app.state.nodes[static_cast<size_t>(index)].name);
  EXPECT_EQ(shown, (std::vector<std::string>{"Германия 1", "германия 2"}));
  // The second of them is the third node: clicking it chooses that one.
  ClickName(s, 1);
  EXPECT_EQ(app.state.selected_url, Key(3));

  // The filter stays for the next opening; one that hides every node says that nothing was found
  // (not that the list is empty) and offers to clear it.
  OpenPanel(s);
  EXPECT_STREQ(s.ui.node_filter, "гЕРМАН");
  s.driver.Click("##filter");
  s.driver.Type("zz");
  s.driver.Frame();
  EXPECT_TRUE(s.driver.All("##row").empty());
  EXPECT_FALSE(s.driver.Shows("Список пуст.")) << s.driver.ScreenText();
  EXPECT_TRUE(s.driver.Shows("Ничего не найдено")) << s.driver.ScreenText();
  s.driver.Click("##clear_filter");
  s.driver.Frame();
  EXPECT_STREQ(s.ui.node_filter, "");
  EXPECT_EQ(s.driver.All("##row").size(), 4u);
}

// A long list opens with the selected node in view, wherever it stands.
TEST(NodesPanel, OpensWithTheSelectedNodeInView) {
  std::vector<std::string> names;
  for (int i = 1; i <= 200; ++i) names.push_back("Node " + std::to_string(i));
  AppHarness h;
  App& app = StartWithNames(h, names);
  app.SelectNode(150);
  Screens s(app);
  OpenPanel(s);
  s.driver.Frame();
  // The rows the list draws (those in view) hold the selected one, away from the list's ends.
  EXPECT_LT(s.ui.node_rows_first + 3, 150) << s.ui.node_rows_first << ".." << s.ui.node_rows_end;
  EXPECT_GT(s.ui.node_rows_end - 3, 150) << s.ui.node_rows_first << ".." << s.ui.node_rows_end;
}

TEST(NodesPanel, ToolRowAndStatusLineWhileARunIsPending) {
  AppHarness h;
  App& app = StartWithNames(h, {"Alpha", "Beta", "Gamma"});
  Screens s(app);
  s.ReadText();
  app.pings_pending = 3;
  app.state.settings.ping_method = "tcp";
  OpenPanel(s);
  EXPECT_TRUE(s.driver.Shows(std::string("Nodes: 3  ·  ping: ") + Tr(TextId::PingTcp, true) + "  ·  left 3")) << s.driver.ScreenText();
  const size_t runs = h.methods.size();
  EXPECT_FALSE(s.driver.Has("⚡"));
  s.driver.Click("...");  // disabled while the run owes results
  EXPECT_EQ(h.methods.size(), runs);

  app.pings_pending = 0;
  app.state.settings.ping_method = "something";  // no entry: named as the real-delay method
  s.driver.Frame();
  EXPECT_TRUE(s.driver.Shows(std::string("Nodes: 3  ·  ping: ") + Tr(TextId::PingReal, true) + "\n")) << s.driver.ScreenText();
  s.driver.Click("⚡");
  EXPECT_GT(h.methods.size(), runs);
  EXPECT_TRUE(h.SettlePings());

  // The subscription button refreshes the stored link; "+" offers the manual key dialog.
  app.state.sub_url.clear();
  app.state.subscriptions.clear();  // with no subscription the button does nothing
  s.driver.Frame();
  s.driver.Click("↻");
  EXPECT_FALSE(app.fetch_busy);
  s.driver.Click("+");
  s.driver.Click("##add_manual");
  s.driver.Frame();
  EXPECT_TRUE(s.driver.Has("##keys"));
}

// QR import away from the empty-list screen: from the "+" menu and from the manual dialog; a
// picture without a code says so in a toast there.
TEST(NodesPanel, AddMenuAndManualDialogImportAQrPicture) {
  AppHarness h;
  App& app = StartWithNames(h, {"Alpha"});
  Screens s(app);
  s.desktop.picked = "/pics/key.png";
  s.qr.text = Key(7);
  OpenPanel(s);
  s.driver.Click("+");
  s.driver.Click("##add_qr");
  ASSERT_TRUE(s.driver.FramesUntil([&] { return app.state.nodes.size() == 2; }));
  EXPECT_EQ(s.qr.paths, std::vector<std::string>{"/pics/key.png"});

  s.ui.manual_keys_requested = true;
  s.driver.Frames(2);
  s.qr.text = std::nullopt;
  s.qr.error = "No QR code in the picture.";
  app.toast_text = {};
  s.driver.Click("##qrm");
  EXPECT_FALSE(s.driver.Has("##keys"));
  // The picture is read on a worker: its outcome comes a few frames later.
  ASSERT_TRUE(s.driver.FramesUntil([&] { return !app.Shown(app.toast_text).empty(); }));
  EXPECT_EQ(s.qr.paths.size(), 2u);
  EXPECT_EQ(app.Shown(app.toast_text), "Error: No QR code in the picture.");
  EXPECT_EQ(app.state.nodes.size(), 2u);
}

TEST(NodesPanel, EscapeClosesThePanelUnlessAPopupIsOpen) {
  AppHarness h;
  App& app = StartWithNames(h, {"Alpha", "Beta"});
  Screens s(app);
  OpenPanel(s);
  // With the context menu open, Escape closes only the menu.
  const SeenItem r = Row(s, 0);
  ImGuiIO& io = ImGui::GetIO();
  ui::compat::SetMouse(io, r.rect.GetCenter(), false);
  s.driver.Frame();
  ui::compat::SetRightMouse(io, true);
  s.driver.Frame();
  ui::compat::SetRightMouse(io, false);
  s.driver.Frame();
  ASSERT_TRUE(s.driver.Has("##ctx_delete"));
  s.driver.PressKey(ImGuiKey_Escape);
  EXPECT_FALSE(s.driver.Has("##ctx_delete"));
  EXPECT_TRUE(app.nodes_open);

  // Typed filter text survives the Escape that closes the panel.
  s.driver.Click("##filter");
  s.driver.Type("Al");
  s.driver.PressKey(ImGuiKey_Escape);
  EXPECT_FALSE(app.nodes_open);
  EXPECT_STREQ(s.ui.node_filter, "Al");
}

// While the stored list is still loading, the panel's list and its status line and the main
// screen's node line say so instead of an empty list.
TEST(NodesPanel, AListStillLoadingSaysSo) {
  for (const char* lang : {"en", "ru"}) {
    AppHarness h;
    App& app = h.Start();
    app.state.settings.lang = lang;
    app.list_loading = true;  // what the panel reads while the worker has the list
    app.screen = Screen::kTunnel;
    Screens s(app);
    s.ReadText();
    const std::string loading = std::string(lang) == "en" ? "Loading the list of nodes..." : "Загружаю список узлов...";
    s.driver.Frame();
    EXPECT_TRUE(s.driver.Shows(loading)) << s.driver.ScreenText();
    OpenPanel(s);
    EXPECT_TRUE(s.driver.Shows(loading)) << s.driver.ScreenText();
    EXPECT_FALSE(s.driver.Shows(std::string(lang) == "en" ? "List is empty." : "Список пуст.")) << s.driver.ScreenText();
    EXPECT_FALSE(s.driver.Shows(std::string(lang) == "en" ? "Nodes: 0" : "Узлов: 0")) << s.driver.ScreenText();
  }
}

TEST(NodesPanel, EmptyListSaysSo) {
  for (const char* lang : {"en", "ru"}) {
    AppHarness h;
    App& app = h.Start();
    app.state.settings.lang = lang;
    Screens s(app);
    s.ReadText();
    OpenPanel(s);
    EXPECT_TRUE(s.driver.Shows(std::string(lang) == "en" ? "List is empty." : "Список пуст.")) << s.driver.ScreenText();
  }
}

}  // namespace
}  // namespace velmora::test

namespace velmora::test {
namespace {

// The panel keeps its rows while nothing changes; every operation that changes the list shows
// in the next frame: the filtered rows and the selection mark follow it.
TEST(NodesPanel, EveryListOperationShowsInTheNextFrame) {
  AppHarness h;
  App& app = StartWithNames(h, {"Alpha", "Beta", "Gamma"});
  Screens s(app);
  std::snprintf(s.ui.node_filter, sizeof s.ui.node_filter, "%s", "a");
  OpenPanel(s);
  auto shown = [&] {
    s.driver.Frame();
    std::vector<std::string> labels;
    for (const int index : s.ui.node_cache.visible) labels.push_back(s.ui.node_cache.rows[static_cast<size_t>(index)].label);
    EXPECT_EQ(s.ui.node_cache.selected, app.SelectedIndex());
    return labels;
  };
  using Labels = std::vector<std::string>;
  EXPECT_EQ(shown(), (Labels{"Alpha", "Beta", "Gamma"}));
  struct Step {
    const char* label;
    std::function<void()> run;
    Labels expected;
  };
  const Step steps[] = {
      {"rename", [&] { app.RenameNode(Key(2), "Zulu"); }, Labels{"Alpha", "Gamma"}},
      {"star", [&] { app.ToggleFavourite(Key(3)); }, Labels{"Gamma", "Alpha"}},
      {"choose", [&] { app.ChooseNode(Key(1)); }, Labels{"Gamma", "Alpha"}},
      {"add", [&] { app.AddManualNodes({{"Delta", Key(4)}}, ""); }, Labels{"Gamma", "Alpha", "Delta"}},
      {"delete", [&] { app.DeleteNode(Key(1)); }, Labels{"Gamma", "Delta"}},
      {"merge", [&] { app.ApplySubscription("https://sub.example/list", "", {{"Omega", Key(5)}}); },
       Labels{"Omega", "Delta"}},
      {"clear", [&] { app.ResetAll(); }, Labels{}},
  };
  for (const Step& step : steps) {
    step.run();
    app.nodes_open = true;
    EXPECT_EQ(shown(), step.expected) << step.label;
    ASSERT_TRUE(h.SettlePings());
  }
}

}  // namespace
}  // namespace velmora::test
