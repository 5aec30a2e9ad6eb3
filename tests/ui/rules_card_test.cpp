// The rules card driven like a user: the add form per kind with its refusals, edit, reorder,
// switch and delete; the paste box taking all lines or none; the copy as text; application rules
// on a core without process matching; "which rule catches this?" in both languages; and a change
// while connected reconnecting.
#include <gtest/gtest.h>

#include "keys/core_diagnostics.h"
#include "support/core_fixtures.h"
#include "ui/imgui_compat.h"
#include "ui/screen_harness.h"

namespace velmora::test {
namespace {

UserRule R(const char* action, const char* match, bool on = true) { return UserRule{action, match, on}; }

// Sets the core's process-matching answer for one test and clears it after.
struct ProcessAnswer {
  explicit ProcessAnswer(CoreAnswer answer) {
    SetCoreProcessRuleSupport({answer, answer == CoreAnswer::No ? "app/router: this rule has no effective fields" : ""});
  }
  ~ProcessAnswer() { SetCoreProcessRuleSupport({}); }
};

App& StartRules(AppHarness& h, const char* lang, const HarnessOptions& options = {}) {
  App& app = h.Start("", options);
  app.state.settings.lang = lang;
  app.AddManualNodes({{"N1", "trojan://pw@h1.example:443#N1"}}, "");
  EXPECT_TRUE(h.SettlePings());
  app.screen = Screen::kSettings;
  return app;
}

void TallWindow(Screens& s) {
  ImGui::SetCurrentContext(s.driver.Context());
  ImGui::GetIO().DisplaySize = ImVec2(460, 3200);
  s.driver.Frame();
}

void Pick(Screens& s, const char* combo, const char* option) {
  s.driver.Click(combo);
  s.driver.Click(option);
}

void Enter(Screens& s, const std::string& value) {
  s.ui.rule_value.clear();
  s.driver.Click("##rule_value");
  s.driver.Type(value);
  s.driver.Click("##rule_add");
}

TEST(RulesCard, TheFormAddsEachKindRefusesWithTheReasonAndEditsMovesSwitchesDeletes) {
  ProcessAnswer unknown(CoreAnswer::Unknown);
  AppHarness h;
  App& app = StartRules(h, "en");
  Screens s(app);
  s.ReadText();
  TallWindow(s);
  EXPECT_TRUE(s.driver.Shows("No rules yet: add one below or paste a list.")) << s.driver.ScreenText();

  Enter(s, "Bank.RU");
  Pick(s, "##rule_kind", "##address");
  Pick(s, "##rule_action", "##block");
  Enter(s, "10.0.0.0/8");
  Pick(s, "##rule_kind", "##app");
  Pick(s, "##rule_action", "##proxy");
  Enter(s, "C:\\Games\\game.exe");
  const std::vector<UserRule> three = {R("direct", "domain:bank.ru"), R("block", "10.0.0.0/8"),
                                       R("proxy", "app:C:/Games/game.exe")};
  EXPECT_EQ(app.state.settings.rules, three);
  EXPECT_EQ(h.Stored().settings.rules, three);

  // Refused: the reason shows and nothing is added.
  Pick(s, "##rule_kind", "##site");
  Enter(s, "bad..name");
  EXPECT_TRUE(s.driver.Shows("\"bad..name\" is not a domain name")) << s.driver.ScreenText();
  Pick(s, "##rule_kind", "##address");
  Enter(s, "bank.ru");  // a site where an address was chosen
  EXPECT_TRUE(s.driver.Shows("\"bank.ru\" is not of the kind chosen")) << s.driver.ScreenText();
  EXPECT_EQ(h.Stored().settings.rules, three);

  s.driver.Click("##rule_down_0");
  s.driver.Click("##rule_up_2");
  EXPECT_EQ(h.Stored().settings.rules,
            (std::vector<UserRule>{R("block", "10.0.0.0/8"), R("proxy", "app:C:/Games/game.exe"), R("direct", "domain:bank.ru")}));
  s.driver.Click("##rule_on_2");
  EXPECT_FALSE(h.Stored().settings.rules[2].on);

  // Editing fills the form with the rule; saving replaces it and keeps it switched off.
  s.driver.Click("##rule_edit_2");
  EXPECT_EQ(s.ui.rule_value, "domain:bank.ru");
  EXPECT_EQ(s.ui.rule_kind, "site");
  Pick(s, "##rule_action", "##proxy");
  Enter(s, "full:online.bank.ru");
  EXPECT_EQ(h.Stored().settings.rules[2], R("proxy", "full:online.bank.ru", false));
  EXPECT_EQ(h.Stored().settings.rules.size(), 3u);

  s.driver.Click("##rule_del_1");
  EXPECT_EQ(h.Stored().settings.rules, (std::vector<UserRule>{R("block", "10.0.0.0/8"), R("proxy", "full:online.bank.ru", false)}));
  EXPECT_EQ(app.tunnel_state, TunnelState::Idle);  // nothing to reconnect
}

TEST(RulesCard, APasteIsTakenWholeOrNotAtAllAndTheListCopiesAsText) {
  ProcessAnswer unknown(CoreAnswer::Unknown);
  AppHarness h;
  App& app = StartRules(h, "ru");
  app.state.settings.rules = {R("direct", "domain:bank.ru")};
  Screens s(app);
  s.ReadText();
  TallWindow(s);

  s.ui.rules_paste = "block full:ads.example\n# a note\nsend x.example\n\ndirect 10.0.0.0/40\n";
  s.driver.Click("##rules_paste_add");
  s.driver.Frame();
  EXPECT_TRUE(s.driver.Shows("Ничего не добавлено: исправьте строки ниже.")) << s.driver.ScreenText();
  // (Shows matches within one drawn line: long sentences are checked by their start.)
  EXPECT_TRUE(s.driver.Shows("Строка 3: неизвестное действие «send»"));
  EXPECT_TRUE(s.driver.Shows("Строка 5: «10.0.0.0/40» — не IP-адрес и не диапазон"));
  EXPECT_EQ(h.Stored().settings.rules.size(), 0u);  // never saved: nothing changed
  EXPECT_EQ(app.state.settings.rules.size(), 1u);

  s.ui.rules_paste = "block full:ads.example\n# a note\noff proxy 10.0.0.0/8\n";
  s.driver.Click("##rules_paste_add");
  const std::vector<UserRule> all = {R("direct", "domain:bank.ru"), R("block", "full:ads.example"),
                                     R("proxy", "10.0.0.0/8", false)};
  EXPECT_EQ(h.Stored().settings.rules, all);
  EXPECT_TRUE(s.ui.rules_paste.empty());
  EXPECT_TRUE(s.ui.rules_paste_errors.empty());

  s.driver.Click("##rules_export");
  ASSERT_FALSE(s.desktop.written.empty());
  EXPECT_EQ(s.desktop.written.back(), "direct domain:bank.ru\nblock full:ads.example\noff proxy 10.0.0.0/8\n");
  EXPECT_EQ(ParseRuleLines(s.desktop.written.back()).rules, all);  // the copy pastes back as the same list
}

TEST(RulesCard, OnACoreWithoutProcessMatchingApplicationRulesWaitAndNewOnesAreRefused) {
  ProcessAnswer no(CoreAnswer::No);
  AppHarness h;
  App& app = StartRules(h, "en");
  app.state.settings.rules = {R("direct", "app:steam")};
  Screens s(app);
  s.ReadText();
  TallWindow(s);
  EXPECT_TRUE(s.driver.Shows("The core found cannot tell applications apart (Xray 26.1")) << s.driver.ScreenText();
  EXPECT_TRUE(s.driver.Shows("this rule has no effective"));
  // Proxy mode: the note that only programs using the system proxy reach the tunnel.
  EXPECT_TRUE(s.driver.Shows("In proxy mode only programs that use the system proxy"));

  Pick(s, "##rule_kind", "##app");
  Enter(s, "firefox");
  EXPECT_TRUE(s.driver.Shows("the core cannot tell applications apart: app/router:")) << s.driver.ScreenText();
  s.ui.rules_paste = "direct domain:bank.ru\nproxy app:firefox\n";
  s.driver.Click("##rules_paste_add");
  s.driver.Frame();
  EXPECT_TRUE(s.driver.Shows("Line 2: the core cannot tell applications apart"));
  EXPECT_EQ(app.state.settings.rules, (std::vector<UserRule>{R("direct", "app:steam")}));
}

// With a core found, each new rule goes past the core's own configuration test before it joins the
// list, off the interface thread: the core's reason refuses it, from the form and the paste box.
TEST(RulesCard, NewRulesAreTestedByTheCoreAndRefusedWithItsReason) {
  ProcessAnswer unknown(CoreAnswer::Unknown);
  AppHarness h;
  HarnessOptions options;
  options.exe_dir = h.dir / "exe";
  MakeFakeCore(options.exe_dir, "refuse_test\nno-such-list");
  App& app = StartRules(h, "en", options);
  app.state.settings.rules = {R("direct", "domain:bank.ru")};
  Screens s(app);
  s.ReadText();
  TallWindow(s);
  // What the App asks the core found at the start (its version, for the core card) changes the
  // layout when it answers: the fields are clicked only once that is over.
  ASSERT_TRUE(s.driver.FramesUntil([&] { return app.BackgroundTasks() == 0; }));
  s.driver.Frames(2);
  const auto checked = [&] { return s.driver.FramesUntil([&] { return s.ui.rule_check_id == 0; }); };

  Enter(s, "geosite:no-such-list");
  ASSERT_TRUE(checked());
  s.driver.Frame();
  EXPECT_TRUE(s.driver.Shows("the core refuses it:")) << s.driver.ScreenText();
  EXPECT_NE(s.ui.rule_error.find("no-such-list"), std::string::npos) << s.ui.rule_error;
  EXPECT_EQ(s.ui.rule_value, "geosite:no-such-list");  // left in the form to be fixed
  EXPECT_EQ(app.state.settings.rules.size(), 1u);

  Enter(s, "geosite:cn");
  ASSERT_TRUE(checked());
  s.driver.Frame();
  EXPECT_TRUE(s.ui.rule_value.empty());
  EXPECT_EQ(h.Stored().settings.rules, (std::vector<UserRule>{R("direct", "domain:bank.ru"), R("direct", "geosite:cn")}));

  s.ui.rules_paste = "block full:ads.example\n\nproxy geosite:no-such-list\n";
  s.driver.Click("##rules_paste_add");
  ASSERT_TRUE(checked());
  s.driver.Frame();
  EXPECT_TRUE(s.driver.Shows("Line 3: the core refuses it:")) << s.driver.ScreenText();
  EXPECT_EQ(app.state.settings.rules.size(), 2u);  // nothing of the paste
  EXPECT_FALSE(s.ui.rules_paste.empty());
}

// A rule dragged by its handle onto another row takes that row's place, down and up the list; the
// arrows stay.
TEST(RulesCard, ARuleDraggedOntoAnotherRowMovesThere) {
  ProcessAnswer unknown(CoreAnswer::Unknown);
  AppHarness h;
  App& app = StartRules(h, "en");
  app.state.settings.rules = {R("direct", "domain:a.example"), R("block", "domain:b.example"), R("proxy", "domain:c.example")};
  Screens s(app);
  s.ReadText();
  TallWindow(s);
  ImGuiIO& io = ImGui::GetIO();
  const auto drag = [&](const char* from, const char* to) {
    const ImVec2 a = s.driver.Get(from).rect.GetCenter();
    const ImVec2 b = s.driver.Get(to).rect.GetCenter();
    // Pressed, pulled past the drag threshold, held over the target, released there.
    for (const auto& [at, down] : {std::pair{a, false}, {a, true}, {ImVec2(a.x, a.y + 12), true}, {b, true}, {b, true}, {b, false}}) {
      ui::compat::SetMouse(io, at, down);
      s.driver.Frame();
    }
    s.driver.MoveMouseAway();
  };
  drag("##rule_drag_0", "##rule_drag_2");
  EXPECT_EQ(h.Stored().settings.rules,
            (std::vector<UserRule>{R("block", "domain:b.example"), R("proxy", "domain:c.example"), R("direct", "domain:a.example")}));
  drag("##rule_drag_2", "##rule_drag_0");
  EXPECT_EQ(h.Stored().settings.rules,
            (std::vector<UserRule>{R("direct", "domain:a.example"), R("block", "domain:b.example"), R("proxy", "domain:c.example")}));
  EXPECT_TRUE(s.driver.Has("##rule_up_1"));
  EXPECT_TRUE(s.driver.Has("##rule_down_1"));
}

TEST(RulesCard, WhichRuleCatchesAHostOrAnAddressInBothLanguages) {
  ProcessAnswer unknown(CoreAnswer::Unknown);
  struct Case {
    const char* lang;
    const char* target;
    const char* shown;
  };
  const Case cases[] = {
      {"en", "online.bank.ru", "Rule 2: direct domain:bank.ru"},
      {"ru", "online.bank.ru", "Правило 2: direct domain:bank.ru"},
      {"en", "ads.bank.ru", "Rule 1: block full:ads.bank.ru"},
      {"en", "192.168.1.5", "Routing mode: Smart bypass (RU direct) — DIRECT (geoip:private)"},
      {"en", "example.org", "No rule fits: through the tunnel"},
      {"ru", "example.org", "Ни одно правило не подходит: через туннель"},
      {"en", "example.org", "Only the core can look these lists up"},
  };
  for (const Case& c : cases) {
    AppHarness h;
    App& app = StartRules(h, c.lang);
    app.state.settings.rules = {R("block", "full:ads.bank.ru"), R("direct", "domain:bank.ru")};
    app.state.settings.adblock = false;
    Screens s(app);
    s.ReadText();
    TallWindow(s);
    s.driver.Click("##rule_test");
    s.driver.Type(c.target);
    s.driver.Frame();
    EXPECT_TRUE(s.driver.Shows(c.shown)) << c.target << "\n" << s.driver.ScreenText();
  }
}

TEST(RulesCard, AChangeWhileConnectedReconnects) {
  ProcessAnswer unknown(CoreAnswer::Unknown);
  AppHarness h;
  HarnessOptions options;
  options.exe_dir = h.dir / "exe";
  MakeFakeCore(options.exe_dir, "slow_test 300");
  App& app = StartRules(h, "en", options);
  app.state.settings.rules = {R("direct", "domain:bank.ru")};
  Screens s(app);
  TallWindow(s);
  app.Connect();
  ASSERT_TRUE(s.driver.FramesUntil([&] { return app.tunnel_state != TunnelState::Connecting; })) << app.Shown(app.status_text);
  ASSERT_EQ(app.tunnel_state, TunnelState::Connected) << app.Shown(app.status_text);

  for (const char* change : {"##rule_on_0", "##apps_mode"}) {
    const uint64_t attempt = app.current_attempt;
    if (std::string(change) == "##apps_mode") {
      Pick(s, "##apps_mode", "##only");
    } else {
      s.driver.Click(change);
    }
    EXPECT_GT(app.current_attempt, attempt) << change;
    EXPECT_EQ(app.tunnel_state, TunnelState::Connecting) << change;
    ASSERT_TRUE(s.driver.FramesUntil([&] { return app.tunnel_state == TunnelState::Connected; })) << app.Shown(app.status_text);
  }
  EXPECT_FALSE(h.Stored().settings.rules[0].on);
  EXPECT_EQ(h.Stored().settings.apps_mode, "only");
  // Typing a question changes nothing.
  const uint64_t attempt = app.current_attempt;
  s.driver.Click("##rule_test");
  s.driver.Type("bank.ru");
  s.driver.Frames(3);
  EXPECT_EQ(app.current_attempt, attempt);
}

}  // namespace
}  // namespace velmora::test
