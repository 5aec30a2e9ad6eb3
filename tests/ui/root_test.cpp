// The root screen: the settings/back header button and the node-list rule, and the cleaning of
// provider texts for the subscription pill.
#include <gtest/gtest.h>

#include <algorithm>

#include "ui/display_text.h"
#include "ui/root.h"
#include "ui/screen_harness.h"
#include "ui/theme.h"

namespace velmora::test {
namespace {

TEST(RootScreen, BackReturnsToTheTunnelCardOnlyWhenNodesExist) {
  struct Case {
    const char* lang;
    bool nodes;
    const char* settings;
    const char* back;
  } cases[] = {
      {"ru", false, "⚙ НАСТРОЙКИ", "← НАЗАД"},
      {"en", false, "⚙ SETTINGS", "← BACK"},
      {"ru", true, "⚙ НАСТРОЙКИ", "← НАЗАД"},
      {"en", true, "⚙ SETTINGS", "← BACK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + (c.nodes ? " with nodes" : " without nodes"));
    AppHarness h;
    App& app = h.Start();
    app.state.settings.lang = c.lang;
    if (c.nodes) app.AddManualNodes({{"N1", "trojan://pw@h1.example:443#N1"}}, "");
    Screens s(app);
    const Screen home = c.nodes ? Screen::kTunnel : Screen::kImport;
    ASSERT_EQ(app.screen, home);
    s.driver.Frame();
    EXPECT_EQ(s.driver.Text("##settings"), c.settings);
    EXPECT_FALSE(s.driver.Has("##back"));
    s.driver.Click("##settings");
    EXPECT_EQ(app.screen, Screen::kSettings);
    EXPECT_FALSE(s.driver.Has("##settings"));
    EXPECT_EQ(s.driver.Text("##back"), c.back);
    s.driver.Click("##back");
    EXPECT_EQ(app.screen, home);
    EXPECT_TRUE(s.driver.Has(c.nodes ? "##tunnel" : "##import"));
  }
}

// A subscription name and an update title longer than the window are shortened with "...",
// never drawn past its edges.
TEST(RootScreen, LongNamesAndTitlesAreShortenedInsideTheWindow) {
  AppHarness h;
  App& app = h.Start();
  app.state.settings.lang = "en";
  app.state.sub_name = std::string(60, 'N') + " Premium";
  app.latest_version = std::string(80, '9');
  app.update_available = true;
  Screens s(app);
  s.ReadText();
  s.driver.Frames(3);
  EXPECT_FALSE(s.driver.Shows(app.state.sub_name)) << s.driver.ScreenText();
  EXPECT_TRUE(s.driver.Shows(std::string(20, 'N'))) << s.driver.ScreenText();
  EXPECT_FALSE(s.driver.Shows(app.latest_version)) << s.driver.ScreenText();
  EXPECT_TRUE(s.driver.Shows("Update Available: v" + std::string(10, '9'))) << s.driver.ScreenText();
  float right = 0, left = 1e9f;
  for (const ImDrawList* list : {ImGui::GetDrawData()->CmdLists[0]}) {
    for (const ImDrawVert& v : list->VtxBuffer) {
      right = std::max(right, v.pos.x);
      left = std::min(left, v.pos.x);
    }
  }
  EXPECT_LE(right, 461.0f);  // a pixel of anti-aliased fringe at most
  EXPECT_GE(left, -1.0f);
}

// The header names the subscription of the selected node and its expiry; one running out (under
// 3 days) is drawn in the warning colour.
TEST(RootScreen, TheHeaderShowsTheSelectedNodesSubscription) {
  AppHarness h;
  App& app = h.Start();
  app.state.settings.lang = "en";
  for (const char* id : {"1", "2"}) {
    Subscription sub;
    sub.id = id;
    sub.url = std::string("https://") + id + ".example/sub";
    sub.name = std::string("Provider ") + id;
    sub.expire = id == std::string("1") ? "ДО 01.02.2027 (30 ДН.)" : "ДО 03.01.2027 (1 ДН.)";
    sub.expire_at = id == std::string("1") ? h.wall->load() + 30 * 86400 : h.wall->load() + 86400;
    app.state.subscriptions.push_back(sub);
    Node node;
    node.name = std::string("N") + id;
    node.url = std::string("trojan://pw@n") + id + ".example:443";
    node.sub_id = id;
    app.state.nodes.push_back(node);
  }
  app.state.selected_url = app.state.nodes[1].url;
  app.screen = Screen::kTunnel;
  Screens s(app);
  s.ReadText();
  s.driver.Frames(2);
  EXPECT_TRUE(s.driver.Shows("Provider 2")) << s.driver.ScreenText();
  EXPECT_TRUE(s.driver.Shows("03.01.2027")) << s.driver.ScreenText();
  EXPECT_FALSE(s.driver.Shows("Provider 1")) << s.driver.ScreenText();
  bool warned = false;
  for (int i = 0; i < ImGui::GetDrawData()->CmdListsCount; ++i) {
    for (const ImDrawVert& v : ImGui::GetDrawData()->CmdLists[i]->VtxBuffer) warned = warned || v.col == ui::kWarningColor;
  }
  EXPECT_TRUE(warned);
  app.state.selected_url = app.state.nodes[0].url;
  s.driver.Frames(2);
  EXPECT_TRUE(s.driver.Shows("Provider 1")) << s.driver.ScreenText();
  EXPECT_TRUE(s.driver.Shows("01.02.2027")) << s.driver.ScreenText();
  warned = false;
  for (int i = 0; i < ImGui::GetDrawData()->CmdListsCount; ++i) {
    for (const ImDrawVert& v : ImGui::GetDrawData()->CmdLists[i]->VtxBuffer) warned = warned || v.col == ui::kWarningColor;
  }
  EXPECT_FALSE(warned);
}

TEST(RootScreen, SanitizeKeepsWhatTheFontsCanDraw) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"  До 31.12.2025  ", "До 31.12.2025"},
      {"A\tB\x7f" "C", "ABC"},                              // control bytes dropped
      {"Осталось 5 дней \xE2\x80\x94 10 GB", "Осталось 5 дней - 10 GB"},  // em dash -> "-"
      {"\xE2\x80\xA2" "VIP", "-VIP"},                      // bullet is general punctuation too
      {"\xE2\x9C\x85 OK", "OK"},                           // other three-byte characters dropped
      {"\xF0\x9F\x94\xA5\xF0\x9F\x94\xA5", ""},            // emoji only
      {"Trail\xD0", "Trail"},                              // a cut two-byte sequence
      {"x\xE2\x80", "x"},                                  // a cut three-byte sequence
      {"\x80\xBF" "ok", "ok"},                             // stray continuation bytes
  };
  for (const Case& c : cases) EXPECT_EQ(ui::SanitizeForDisplay(c.in), c.out) << c.in;
}

TEST(RootScreen, TickAppliesResultsAndRunsTheQuietRemeasureWithoutAFrame) {
  // What a minimised window runs instead of a frame: no NewFrame, so the interface library's
  // clock stands still; the queue and the 20 s re-measure must go on by App's clock.
  AppHarness h;
  App& app = h.Start();
  app.AddManualNodes({{"N1", "trojan://pw@h1.example:443#N1"}}, "");
  Screens s(app);
  ASSERT_EQ(app.screen, Screen::kTunnel);
  ASSERT_TRUE(h.DrainUntil([&] { return app.pings_pending == 0; }));
  const size_t measured = h.ping->Measured().size();

  bool ran = false;
  app.ui_queue->Post([&] { ran = true; });
  ui::Tick(s.ui);  // the first tick starts the count: nothing is re-measured yet
  EXPECT_TRUE(ran);
  *h.clock = *h.clock + 19;
  ui::Tick(s.ui);
  EXPECT_EQ(h.ping->Measured().size(), measured);
  *h.clock = *h.clock + 1.5;  // 20.5 s after the first tick
  ui::Tick(s.ui);
  ASSERT_TRUE(h.DrainUntil([&] { return h.ping->Measured().size() == measured + 1; }));
  EXPECT_EQ(h.ping->Measured().back(), "h1.example");
  *h.clock = *h.clock + 10;  // the next one is due 20 s later, not at every tick
  ui::Tick(s.ui);
  ui::Tick(s.ui);
  EXPECT_EQ(h.ping->Measured().size(), measured + 1);
}

}  // namespace
}  // namespace velmora::test
