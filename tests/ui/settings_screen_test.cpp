// The settings screen driven like a user: stored values without an option, the check target
// index, which switches reconnect a running tunnel, the language toast, the latency method, the
// hue bar, TUN rights and the restart, autostart, and the log box.
#include <gtest/gtest.h>

#include "base/texts.h"

#include <cmath>
#include <cstdio>

#include <utility>

#include "net/device_identity.h"
#include "support/core_fixtures.h"
#include "ui/imgui_compat.h"
#include "ui/screen_harness.h"

namespace velmora::test {
namespace {

std::string Key(int n) { return "trojan://pw@h" + std::to_string(n) + ".example:443#N" + std::to_string(n); }

App& StartSettings(AppHarness& h, const char* lang, const HarnessOptions& options = {}) {
  App& app = h.Start("", options);
  app.state.settings.lang = lang;
  app.AddManualNodes({{"N1", Key(1)}, {"N2", Key(2)}}, "");
  EXPECT_TRUE(h.SettlePings());
  app.screen = Screen::kSettings;
  return app;
}

// A window tall enough for all four cards, so that no control is scrolled away.
void TallWindow(Screens& s) {
  ImGui::SetCurrentContext(s.driver.Context());
  ImGui::GetIO().DisplaySize = ImVec2(460, 2000);
  s.driver.Frame();
}

// "#RRGGBB" of hue h at saturation 0.86 and value 0.92 (the textbook six-sector conversion).
std::string HueText(double h) {
  const double s = 0.86, v = 0.92;
  const int sector = static_cast<int>(h * 6) % 6;
  const double f = h * 6 - std::floor(h * 6);
  const double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
  const double rgb[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", static_cast<int>(std::lround(rgb[sector][0] * 255)),
                static_cast<int>(std::lround(rgb[sector][1] * 255)), static_cast<int>(std::lround(rgb[sector][2] * 255)));
  return text;
}

void Pick(Screens& s, const char* combo, const char* option) {
  s.driver.Click(combo);
  s.driver.Click(option);
}

TEST(SettingsScreen, ComboShowsAStoredValueWithoutOptionAsItsText) {
  AppHarness h;
  App& app = StartSettings(h, "en");
  app.state.settings.route = "my_own_rules";
  Screens s(app);
  s.ReadText();
  TallWindow(s);
  s.driver.Frames(3);
  EXPECT_TRUE(s.driver.Shows("my_own_rules")) << s.driver.ScreenText();
  EXPECT_EQ(app.state.settings.route, "my_own_rules");
  EXPECT_TRUE(s.driver.Shows("IPv4 (Recommended)"));  // a value with an option shows its label

  Pick(s, "##route", "##global");
  EXPECT_EQ(app.state.settings.route, "global");
  EXPECT_EQ(h.Stored().settings.route, "global");
  EXPECT_TRUE(s.driver.Shows("Global (All traffic)"));
}

TEST(SettingsScreen, CheckTargetPastTheTableReadsAsTheFirstAndPickingOnlySaves) {
  AppHarness h;
  App& app = StartSettings(h, "ru");
  app.state.settings.url_target = 7;
  Screens s(app);
  s.ReadText();
  TallWindow(s);
  EXPECT_EQ(app.state.settings.url_target, 0);
  EXPECT_TRUE(s.driver.Shows("Cloudflare (HTTP 204)"));

  const size_t runs = h.methods.size();
  Pick(s, "##urlt", "##1");
  EXPECT_EQ(app.state.settings.url_target, 1);
  EXPECT_EQ(h.Stored().settings.url_target, 1);
  EXPECT_EQ(h.methods.size(), runs);  // no new measurement
}

TEST(SettingsScreen, WhileConnectedFailoverOnlySavesAndAdBlockReconnects) {
  AppHarness h;
  HarnessOptions options;
  options.exe_dir = h.dir / "exe";
  MakeFakeCore(options.exe_dir, "slow_test 300");
  App& app = StartSettings(h, "en", options);
  Screens s(app);
  TallWindow(s);
  app.Connect();
  ASSERT_TRUE(s.driver.FramesUntil([&] { return app.tunnel_state != TunnelState::Connecting; })) << app.Shown(app.status_text);
  ASSERT_EQ(app.tunnel_state, TunnelState::Connected) << app.Shown(app.status_text);
  const uint64_t attempt = app.current_attempt;
  const bool failover = app.state.settings.failover;

  s.driver.Click("##failover");
  EXPECT_EQ(app.state.settings.failover, !failover);
  EXPECT_EQ(h.Stored().settings.failover, !failover);
  EXPECT_EQ(app.current_attempt, attempt);
  EXPECT_EQ(app.tunnel_state, TunnelState::Connected);

  const bool adblock = app.state.settings.adblock;
  s.driver.Click("##adblock");
  EXPECT_EQ(h.Stored().settings.adblock, !adblock);
  EXPECT_GT(app.current_attempt, attempt);
  EXPECT_EQ(app.tunnel_state, TunnelState::Connecting);
  ASSERT_TRUE(s.driver.FramesUntil([&] { return app.tunnel_state == TunnelState::Connected; })) << app.Shown(app.status_text);
}

TEST(SettingsScreen, SwitchesSaveTheirSetting) {
  struct Case {
    const char* id;
    bool Settings::*flag;
  } cases[] = {
      {"##adblock", &Settings::adblock},   {"##fragment", &Settings::fragment}, {"##mux", &Settings::mux},
      {"##lan", &Settings::allow_lan},     {"##game", &Settings::game_mode},    {"##insecure", &Settings::insecure},
      {"##failover", &Settings::failover}, {"##autoconn", &Settings::autoconnect},
  };
  AppHarness h;
  App& app = StartSettings(h, "en");
  Screens s(app);
  TallWindow(s);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const bool before = app.state.settings.*c.flag;
    s.driver.Click(c.id);
    EXPECT_EQ(app.state.settings.*c.flag, !before);
    EXPECT_EQ(h.Stored().settings.*c.flag, !before);
  }
  EXPECT_EQ(app.tunnel_state, TunnelState::Idle);  // nothing to reconnect
}

TEST(SettingsScreen, LanguageSwitchConfirmsInTheNewLanguage) {
  AppHarness h;
  App& app = StartSettings(h, "ru");
  Screens s(app);
  TallWindow(s);
  EXPECT_EQ(s.driver.Text("##logsbtn"), Message(TextId::ShowLogs).Ru());
  Pick(s, "##lang", "##en");
  EXPECT_EQ(app.Shown(app.toast_text), "Language switched to English");
  EXPECT_EQ(h.Stored().settings.lang, "en");
  EXPECT_EQ(s.driver.Text("##logsbtn"), ">_ LOGS");
  Pick(s, "##lang", "##ru");
  EXPECT_EQ(app.Shown(app.toast_text), Message(TextId::LanguageSwitched).Ru());
  EXPECT_EQ(h.Stored().settings.lang, "ru");
}

TEST(SettingsScreen, NewPingMethodMeasuresEveryNodeAgain) {
  AppHarness h;
  App& app = StartSettings(h, "en");
  Screens s(app);
  TallWindow(s);
  const size_t runs = h.methods.size();
  Pick(s, "##pingm", "##tcp");
  EXPECT_EQ(h.Stored().settings.ping_method, "tcp");
  ASSERT_EQ(h.methods.size(), runs + 1);
  EXPECT_EQ(h.methods.back(), "tcp");
  EXPECT_TRUE(h.SettlePings());
  // Picking the method already set changes nothing.
  Pick(s, "##pingm", "##tcp");
  EXPECT_EQ(h.methods.size(), runs + 1);
}

TEST(SettingsScreen, HueBarRecoloursWhileDraggedAndSavesOnRelease) {
  AppHarness h;
  App& app = StartSettings(h, "en");
  Screens s(app);
  TallWindow(s);
  const ImRect bar = s.driver.Get("##hue_slider").rect;
  const float y = bar.GetCenter().y;
  ImGuiIO& io = ImGui::GetIO();
  ui::compat::SetMouse(io, ImVec2(bar.Min.x + 0.1f * bar.GetWidth(), y), false);
  s.driver.Frame();
  ui::compat::SetMouse(io, ImVec2(bar.Min.x + 0.1f * bar.GetWidth(), y), true);
  s.driver.Frame();
  // The library reads the mouse at whole pixels.
  const float x = std::floor(bar.Min.x + 0.6f * bar.GetWidth());
  const std::string expected = HueText((x - bar.Min.x) / bar.GetWidth());
  ASSERT_EQ(expected.substr(0, 3), "#21");  // a blue near hue 0.6
  ui::compat::SetMouse(io, ImVec2(x, y), true);
  s.driver.Frame();
  EXPECT_EQ(app.state.settings.theme, expected);
  EXPECT_NEAR(app.accent[2], 235.0f / 255, 1e-4);
  EXPECT_EQ(h.Stored().settings.theme, "#E11D48");  // not saved while held
  EXPECT_EQ(app.Shown(app.toast_text), "");

  ui::compat::SetMouse(io, ImVec2(x, y), false);
  s.driver.Frame();
  EXPECT_EQ(h.Stored().settings.theme, expected);
  EXPECT_EQ(app.Shown(app.toast_text), "Theme color saved");
  app.toast_text = {};
  s.driver.Frames(2);
  EXPECT_EQ(app.Shown(app.toast_text), "");  // once per release

  // A click without a change saves nothing.
  s.driver.ClickAt(ImVec2(x, y));
  EXPECT_EQ(app.Shown(app.toast_text), "");
}

TEST(SettingsScreen, TunWithoutRightsOffersTheRestart) {
  AppHarness h;
  App& app = StartSettings(h, "en");
  Screens s(app);
  TallWindow(s);
  EXPECT_FALSE(s.driver.Has("##elevate"));  // proxy mode
  Pick(s, "##mode", "##tun");
  EXPECT_EQ(h.Stored().settings.mode, "tun");
  EXPECT_EQ(s.driver.Text("##elevate"), "RESTART AS ADMIN");
  h.system->has_rights = true;
  s.driver.Frame();
  EXPECT_FALSE(s.driver.Has("##elevate"));

  // A refused elevation prompt: the client goes on.
  h.system->has_rights = false;
  h.system->relaunch_works = false;
  s.driver.Frame();
  s.driver.Click("##elevate");
  EXPECT_EQ(h.system->relaunches, 1);
  EXPECT_TRUE(s.exits.empty());
  EXPECT_FALSE(app.ShutdownDone());

  // Accepted: the state is saved, the App shut down and the process ends with 0.
  h.system->relaunch_works = true;
  app.state.settings.dns = "9.9.9.9";
  s.driver.Click("##elevate");
  EXPECT_EQ(h.system->relaunches, 2);
  EXPECT_TRUE(app.ShutdownDone());
  EXPECT_EQ(s.exits, std::vector<int>{0});
  EXPECT_EQ(h.Stored().settings.dns, "9.9.9.9");
}

// Where the core gets a capability instead of a relaunch, the button says so in both languages
// and the client keeps running while the grant waits for its answer.
TEST(SettingsScreen, TunWithoutRightsOffersTheGrantWhereTheCoreGetsThem) {
  struct Case {
    const char* lang;
    const char* text;
    const char* button;
  };
  // The warning's first words (it wraps in the card).
  for (const Case& c : {Case{"en", "TUN needs network rights", "GRANT TUN RIGHTS TO THE CORE"},
                        Case{"ru", "Для TUN ядру Xray нужны", "ВЫДАТЬ ЯДРУ ПРАВА ДЛЯ TUN"}}) {
    SCOPED_TRACE(c.lang);
    AppHarness h;
    h.system->way = platform::TunRightsWay::GrantCoreCapability;
    h.system->release_grant = false;
    App& app = StartSettings(h, c.lang);
    Screens s(app);
    s.ReadText();
    TallWindow(s);
    Pick(s, "##mode", "##tun");
    EXPECT_EQ(s.driver.Text("##elevate"), c.button);
    EXPECT_TRUE(s.driver.Shows(c.text)) << s.driver.ScreenText();
    s.driver.Click("##elevate");
    EXPECT_TRUE(app.tun_grant_busy);
    EXPECT_EQ(h.system->relaunches, 0);
    EXPECT_TRUE(s.exits.empty());
    EXPECT_FALSE(app.ShutdownDone());
    h.system->release_grant = true;
    ASSERT_TRUE(h.DrainUntil([&] { return !app.tun_grant_busy; }));
    s.driver.Frame();
    EXPECT_FALSE(s.driver.Has("##elevate"));  // the core has its rights now
  }
}

// The device line names the system once: the version alone where it names it already.
TEST(SettingsScreen, DeviceLineNamesTheSystemOnce) {
  const std::string os = DeviceOsName();
  for (const auto& [version, shown] : {std::pair<std::string, std::string>{"Debian GNU/" + os + " 12", "Debian GNU/" + os + " 12"},
                                       std::pair<std::string, std::string>{"10 (Build 19045)", os + " 10 (Build 19045)"}}) {
    AppHarness h;
    App& app = StartSettings(h, "en");
    Screens s(app);
    s.ReadText();
    TallWindow(s);
    s.ui.computer_name = "pc";
    s.ui.os_version = version;
    s.driver.Frame();
    EXPECT_TRUE(s.driver.Shows("Device: pc  |  " + shown)) << s.driver.ScreenText();
    EXPECT_FALSE(s.driver.Shows(os + " " + os)) << s.driver.ScreenText();
  }
}

TEST(SettingsScreen, AutostartSwitchFollowsTheSystemAnswer) {
  AppHarness h;
  App& app = StartSettings(h, "en");
  Screens s(app);
  TallWindow(s);
  s.driver.Click("##autostart");
  EXPECT_TRUE(app.autostart_enabled);
  EXPECT_EQ(app.Shown(app.toast_text), "Autostart enabled");
  s.driver.Click("##autostart");
  EXPECT_FALSE(app.autostart_enabled);
  EXPECT_EQ(app.Shown(app.toast_text), "Autostart disabled");
  h.system->set_autostart_works = false;
  s.driver.Click("##autostart");
  EXPECT_FALSE(app.autostart_enabled);  // back where it was
  EXPECT_EQ(app.Shown(app.toast_text), "Failed to change autostart");
  EXPECT_EQ(h.system->set_autostart_calls, (std::vector<bool>{true, false, true}));
}

// The log is kept as keys and values: switching the language shows the same entries in the new
// one, and "copy" copies what the box shows.
TEST(SettingsScreen, LogBoxFollowsTheLanguageSetting) {
  AppHarness h;
  App& app = StartSettings(h, "ru");
  Screens s(app);
  TallWindow(s);
  app.log.Log(Message(TextId::SaveFileFailed, "servers.json", Message(TextId::StoreBusy, "servers.json.lock")));
  s.driver.Click("##logsbtn");
  const std::string ru = Message(TextId::SaveFileFailed, "servers.json", Message(TextId::StoreBusy, "servers.json.lock")).Ru();
  const std::string en = Message(TextId::SaveFileFailed, "servers.json", Message(TextId::StoreBusy, "servers.json.lock")).En();
  const auto words = [](std::string text) {  // the box wraps long lines
    std::erase_if(text, [](char c) { return c == ' ' || c == '\n'; });
    return text;
  };
  s.driver.Click("##logbox");
  std::optional<std::string> shown = s.driver.ActiveFieldText();
  ASSERT_TRUE(shown);
  EXPECT_NE(words(*shown).find(words(ru)), std::string::npos) << *shown;

  app.state.settings.lang = "en";
  s.driver.MoveMouseAway();
  s.driver.Frame();
  s.driver.Click("##copylogs");  // also leaves the box, which then takes the new text
  ASSERT_EQ(s.desktop.written.size(), 1u);
  EXPECT_EQ(s.desktop.written[0], app.log.JoinedText(true));
  EXPECT_NE(s.desktop.written[0].find(en), std::string::npos);
  s.driver.Click("##logbox");
  shown = s.driver.ActiveFieldText();
  ASSERT_TRUE(shown);
  EXPECT_NE(words(*shown).find(words(en)), std::string::npos) << *shown;
  EXPECT_EQ(words(*shown).find(words(ru)), std::string::npos) << *shown;
}

TEST(SettingsScreen, LogBoxShowsTheLogOrCoreIdleAndCopies) {
  for (const char* lang : {"en", "ru"}) {
    SCOPED_TRACE(lang);
    AppHarness h;
    App& app = StartSettings(h, lang);
    Screens s(app);
    TallWindow(s);
    EXPECT_FALSE(s.driver.Has("##logbox"));
    // As if everything logged so far had been seen by a box that was empty.
    s.ui.log_seen_count = app.log.ChangeCount();
    s.driver.Click("##logsbtn");
    EXPECT_EQ(s.driver.Text("##logsbtn"), std::string(lang) == "en" ? ">_ HIDE LOGS" : Message(TextId::HideLogs).Ru());
    s.driver.Click("##logbox");
    EXPECT_EQ(s.driver.ActiveFieldText(), std::string(lang) == "en" ? "Core idle." : Message(TextId::CoreIdle).Ru());

    // A new line changes the count: the box takes the whole log.
    app.log.Log("line for the box");
    s.driver.MoveMouseAway();
    s.driver.Click("##copylogs");
    ASSERT_EQ(s.desktop.written.size(), 1u);
    EXPECT_EQ(s.desktop.written[0], app.log.JoinedText(app.IsEnglish()));
    EXPECT_EQ(app.Shown(app.toast_text), std::string(lang) == "en" ? "Logs copied" : Message(TextId::LogsCopied).Ru());
    s.driver.Click("##logbox");
    const std::optional<std::string> shown = s.driver.ActiveFieldText();
    ASSERT_TRUE(shown);
    // The whole log, its long lines (the core's paths) wrapped to the box: the same words.
    const auto words = [](std::string text) {
      std::erase_if(text, [](char c) { return c == ' ' || c == '\n'; });
      return text;
    };
    EXPECT_EQ(words(*shown), words(app.log.JoinedText(app.IsEnglish())));
    EXPECT_NE(shown->find("line for the box"), std::string::npos);
    const float box = s.driver.Get("##logbox").rect.GetWidth();
    for (size_t at = 0; at < shown->size();) {
      const size_t end = std::min(shown->find('\n', at), shown->size());
      EXPECT_LT(ImGui::CalcTextSize(shown->data() + at, shown->data() + end).x, box) << shown->substr(at, end - at);
      at = end + 1;
    }

    s.driver.Click("##changelog");
    s.driver.Frame();
    EXPECT_TRUE(s.driver.Has("##close_cl"));
  }
}

}  // namespace
}  // namespace velmora::test
