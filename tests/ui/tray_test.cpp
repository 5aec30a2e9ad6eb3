// The notification area's content and commands as the App drives them (icon, tooltip, menu,
// what each command does), what a close means, and the close question driven like a user.
#include <gtest/gtest.h>

#include "base/texts.h"
#include "ui/screen_harness.h"
#include "ui/tray.h"

namespace velmora::test {
namespace {

using platform::TrayContent;
using platform::TrayEvent;
using platform::TrayEventKind;
using platform::TrayIcon;
using platform::TrayMenuItem;
using platform::TrayPresence;
using ui::TrayAction;
using ui::TrayMenu;

std::string Key(int n) { return "trojan://pw@h" + std::to_string(n) + ".example:443#N" + std::to_string(n); }

// Nodes N1..Nn with the pings given (kPingNever: not measured), N1 selected.
App& StartWithNodes(AppHarness& h, const std::vector<int>& pings, const char* lang = "en") {
  App& app = h.Start();
  app.state.settings.lang = lang;
  KeyList keys;
  for (size_t i = 0; i < pings.size(); ++i) keys.push_back({"N" + std::to_string(i + 1), Key(static_cast<int>(i + 1))});
  if (!keys.empty()) app.AddManualNodes(keys, "");
  EXPECT_TRUE(h.SettlePings());
  for (Node& node : app.state.nodes) {
    const int n = std::stoi(node.name.substr(1));
    node.ping = pings[static_cast<size_t>(n - 1)];
  }
  app.state.selected_url = Key(1);
  return app;
}

ConnEvent Event(ConnEventKind kind, uint64_t attempt, std::string text = {}) {
  ConnEvent e;
  e.kind = kind;
  e.attempt = attempt;
  e.text = std::move(text);
  return e;
}

TrayEvent Command(int id) { return {TrayEventKind::kCommand, id}; }

const TrayMenuItem* Find(const std::vector<TrayMenuItem>& items, int id) {
  for (const TrayMenuItem& item : items) {
    if (item.id == id) return &item;
    if (const TrayMenuItem* inside = Find(item.children, id)) return inside;
  }
  return nullptr;
}

TEST(TrayMenu, IconTooltipAndFirstCommandFollowTheTunnel) {
  AppHarness h;
  App& app = StartWithNodes(h, {30, 20});
  TrayMenu menu;
  struct Step {
    const char* what;
    std::function<void()> act;
    TrayIcon icon;
    const char* tooltip_en;
    const char* tooltip_ru;
    const char* first_en;
  };
  const Step steps[] = {
      {"idle", [] {}, TrayIcon::kIdle, "Velmora VPN — N1 — not connected", "Velmora VPN — N1 — не подключено", "Connect"},
      {"connecting", [&] { app.Connect(); }, TrayIcon::kConnecting, "Velmora VPN — N1 — connecting",
       "Velmora VPN — N1 — подключение", "Disconnect"},
      {"connected", [&] { app.HandleConnEvent(Event(ConnEventKind::Connected, app.current_attempt, "N1")); },
       TrayIcon::kConnected, "Velmora VPN — N1 — connected", "Velmora VPN — N1 — подключено", "Disconnect"},
      // The selection moving elsewhere does not rename the tunnel that runs.
      {"another selected", [&] { app.state.selected_url = Key(2); }, TrayIcon::kConnected,
       "Velmora VPN — N1 — connected", "Velmora VPN — N1 — подключено", "Disconnect"},
      // Failover is off: the lost core leaves nothing in its place.
      {"lost",
       [&] {
         app.state.settings.failover = false;
         app.HandleConnEvent(Event(ConnEventKind::CoreLost, app.current_attempt));
       },
       TrayIcon::kLost, "Velmora VPN — N2 — connection lost", "Velmora VPN — N2 — связь потеряна", "Connect"},
      {"user disconnect clears lost", [&] { app.Disconnect(); }, TrayIcon::kIdle, nullptr, nullptr, "Disconnect"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    for (const bool english : {true, false}) {
      app.state.settings.lang = english ? "en" : "ru";
      const TrayContent content = menu.Build(app);
      EXPECT_EQ(content.icon, step.icon);
      const char* tooltip = english ? step.tooltip_en : step.tooltip_ru;
      if (tooltip != nullptr) {
        EXPECT_EQ(content.tooltip, tooltip);
      }
      if (english) {
        EXPECT_EQ(content.menu.at(0).label, step.first_en);
      }
    }
  }
  // Without a node there is nothing to connect to.
  AppHarness empty;
  App& none = empty.Start();
  const TrayContent content = menu.Build(none);
  EXPECT_EQ(content.tooltip, "Velmora VPN — не подключено");
  EXPECT_FALSE(content.menu.at(0).enabled);
}

// The speed joins the tooltip only while a fresh reading gives it: the window reads the counters
// only while it is shown, so a client kept in the tray names no speed rather than an old one.
TEST(TrayMenu, TheTooltipNamesTheSpeedOnlyWhileAFreshReadingGivesIt) {
  AppHarness h;
  App& app = StartWithNodes(h, {30}, "ru");
  app.Connect();
  app.HandleConnEvent(Event(ConnEventKind::Connected, app.current_attempt, "N1"));
  TrayMenu menu;
  const double now = app.UiNow();
  app.traffic.Add({1000, 50000}, now - 1);
  EXPECT_EQ(menu.Build(app).tooltip, "Velmora VPN — N1 — подключено");  // one reading gives no speed
  app.traffic.Add({3048, 1098576}, now);
  EXPECT_EQ(menu.Build(app).tooltip, "Velmora VPN — N1 — подключено — ↓ 1,0 МБ/с ↑ 2,0 КБ/с");
  app.state.settings.lang = "en";
  EXPECT_EQ(menu.Build(app).tooltip, "Velmora VPN — N1 — connected — ↓ 1.0 MB/s ↑ 2.0 KB/s");

  app.traffic.Reset();
  app.traffic.Add({0, 0}, now - 11);
  app.traffic.Add({0, 4096}, now - 10);  // the last reading ten seconds ago: the window is hidden
  EXPECT_EQ(menu.Build(app).tooltip, "Velmora VPN — N1 — connected");
}

TEST(TrayMenu, NodesSubmenuListsTheFavouritesThenTheTenFastest) {
  AppHarness h;
  // N1..N14: N13 and N14 unmeasured or dead, N3 and N9 favourites.
  App& app = StartWithNodes(h, {50, 40, 300, 10, 90, 80, 70, 60, 5, 30, 20, 100, kPingNever, kPingFailed});
  for (Node& node : app.state.nodes) node.fav = node.name == "N3" || node.name == "N9";
  app.state.selected_url = Key(4);
  TrayMenu menu;
  const TrayContent content = menu.Build(app);
  const TrayMenuItem& nodes = content.menu.at(1);
  std::vector<std::string> labels;
  for (const TrayMenuItem& item : nodes.children) labels.push_back(item.label);
  const std::vector<std::string> expected = {"N3 — 300 ms", "N9 — 5 ms", "",  // favourites, a line
                                             "N4 — 10 ms",  "N11 — 20 ms", "N10 — 30 ms", "N2 — 40 ms", "N1 — 50 ms",
                                             "N8 — 60 ms",  "N7 — 70 ms",  "N6 — 80 ms",  "N5 — 90 ms", "N12 — 100 ms"};
  EXPECT_EQ(labels, expected);
  // The selected node carries the mark; the ids are distinct commands.
  for (const TrayMenuItem& item : nodes.children) {
    EXPECT_EQ(item.checked, item.label == "N4 — 10 ms") << item.label;
  }
  EXPECT_EQ(nodes.children[3].id, ui::kTrayNodeBase + 2);
  // The mode pair marks the mode in use.
  EXPECT_TRUE(Find(content.menu, ui::kTrayProxyMode)->checked);
  EXPECT_FALSE(Find(content.menu, ui::kTrayTunMode)->checked);
  EXPECT_EQ(Find(content.menu, ui::kTrayQuit)->label, "Quit");
}

TEST(TrayMenu, CommandsReachTheAppAsTheScreensDo) {
  AppHarness h;
  App& app = StartWithNodes(h, {30, 20, 10});
  Screens s(app);
  TrayMenu menu;
  TrayContent content = menu.Build(app);

  // Connect from the menu, then a node of the submenu moves the tunnel there.
  EXPECT_EQ(menu.Handle(s.ui, Command(ui::kTrayToggle)), TrayAction::kNone);
  EXPECT_EQ(app.tunnel_state, TunnelState::Connecting);
  EXPECT_EQ(app.current_url, Key(1));
  app.HandleConnEvent(Event(ConnEventKind::Connected, app.current_attempt, "N1"));
  const TrayMenuItem* n3 = nullptr;
  for (const TrayMenuItem& item : content.menu.at(1).children) {
    if (item.label == "N3 — 10 ms") n3 = &item;
  }
  ASSERT_NE(n3, nullptr);
  menu.Handle(s.ui, Command(n3->id));
  EXPECT_EQ(app.current_url, Key(3));
  EXPECT_EQ(app.tunnel_state, TunnelState::Connecting);

  // Disconnect; choosing a node while idle connects to it.
  menu.Handle(s.ui, Command(ui::kTrayToggle));
  EXPECT_EQ(app.tunnel_state, TunnelState::Disconnecting);
  app.HandleConnEvent(Event(ConnEventKind::Disconnected, 0));
  content = menu.Build(app);
  menu.Handle(s.ui, Command(content.menu.at(1).children.at(1).id));  // N2, the second fastest
  EXPECT_EQ(app.state.selected_url, Key(2));
  EXPECT_EQ(app.tunnel_state, TunnelState::Connecting);

  // A node deleted since the menu was made is not brought back or connected.
  menu.Build(app);
  app.Disconnect();
  app.HandleConnEvent(Event(ConnEventKind::Disconnected, 0));
  app.DeleteNode(Key(3));
  menu.Handle(s.ui, Command(ui::kTrayNodeBase));
  EXPECT_EQ(app.tunnel_state, TunnelState::Idle);
  EXPECT_EQ(app.state.selected_url, Key(2));
  menu.Handle(s.ui, Command(ui::kTrayNodeBase + 40));  // never in the menu
  EXPECT_EQ(app.tunnel_state, TunnelState::Idle);

  // TUN without the rights opens the settings, where the rights button is; with them it applies.
  EXPECT_EQ(menu.Handle(s.ui, Command(ui::kTrayTunMode)), TrayAction::kRaise);
  EXPECT_EQ(app.state.settings.mode, "tun");
  EXPECT_EQ(app.screen, Screen::kSettings);
  EXPECT_EQ(menu.Handle(s.ui, Command(ui::kTrayProxyMode)), TrayAction::kNone);
  EXPECT_EQ(app.state.settings.mode, "proxy");
  h.system->has_rights = true;
  EXPECT_EQ(menu.Handle(s.ui, Command(ui::kTrayTunMode)), TrayAction::kNone);
  EXPECT_EQ(app.state.settings.mode, "tun");
  app.FlushSaves();
  EXPECT_EQ(LoadServers(app.servers_path).settings.mode, "tun");

  EXPECT_EQ(menu.Handle(s.ui, Command(ui::kTrayOpen)), TrayAction::kRaise);
  EXPECT_EQ(menu.Handle(s.ui, {TrayEventKind::kActivate, 0}), TrayAction::kRaise);
  EXPECT_EQ(menu.Handle(s.ui, Command(ui::kTrayQuit)), TrayAction::kQuit);
}

TEST(CloseAction, WhatAUsersCloseDoes) {
  using ui::CloseOutcome;
  const struct {
    const char* action;
    TrayPresence presence;
    CloseOutcome want;
  } cases[] = {
      {"", TrayPresence::kShown, CloseOutcome::kAsk},         {"", TrayPresence::kAbsent, CloseOutcome::kAsk},
      {"quit", TrayPresence::kShown, CloseOutcome::kQuit},    {"tray", TrayPresence::kShown, CloseOutcome::kHide},
      {"tray", TrayPresence::kAbsent, CloseOutcome::kMinimize},
      // Not known yet whether anything would show the item: never hide on a guess.
      {"tray", TrayPresence::kUnknown, CloseOutcome::kMinimize},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::DecideClose(c.action, c.presence), c.want) << c.action << " " << static_cast<int>(c.presence);
  }
}

TEST(CloseAskDialog, TheAnswerIsStoredOnlyWithDontAskAgain) {
  for (const bool dont_ask : {false, true}) {
    for (const char* button : {"##close_keep", "##close_quit"}) {
      SCOPED_TRACE(std::string(button) + (dont_ask ? " stored" : " once"));
      AppHarness h;
      App& app = StartWithNodes(h, {10});
      Screens s(app);
      s.ui.close_ask_requested = true;
      s.driver.Frames(2);
      ASSERT_TRUE(s.driver.Has("##close_dont_ask"));
      if (dont_ask) s.driver.Click("##close_dont_ask");
      s.driver.Click(button);
      s.driver.Frames(2);
      EXPECT_FALSE(s.driver.Has("##close_keep"));
      const bool keep = std::string(button) == "##close_keep";
      EXPECT_EQ(s.ui.close_answer, keep ? 1 : 2);
      app.FlushSaves();
      const std::string want = dont_ask ? (keep ? "tray" : "quit") : "";
      EXPECT_EQ(app.state.settings.close_action, want);
      EXPECT_EQ(LoadServers(app.servers_path).settings.close_action, want);
    }
  }
  // Escape leaves the window as it is and answers nothing; the settings then change a stored
  // answer back to asking.
  {
    AppHarness h;
    App& app = StartWithNodes(h, {10});
    app.state.settings.close_action = "tray";
    app.SaveState();
    app.FlushSaves();
    ASSERT_EQ(LoadServers(app.servers_path).settings.close_action, "tray");
    Screens s(app);
    s.ui.close_ask_requested = true;
    s.driver.Frames(2);
    s.driver.PressKey(ImGuiKey_Escape);
    s.driver.Frames(2);
    EXPECT_FALSE(s.driver.Has("##close_keep"));
    EXPECT_EQ(s.ui.close_answer, 0);
    app.screen = Screen::kSettings;
    s.driver.Frames(2);
    s.driver.Click("##close_action");
    s.driver.Click("##");
    EXPECT_EQ(app.state.settings.close_action, "");
    app.FlushSaves();
    EXPECT_EQ(LoadServers(app.servers_path).settings.close_action, "");
  }
}

}  // namespace
}  // namespace velmora::test

namespace velmora::test {
namespace {

// Records what would be shown beside the item.
class RecordingTray : public platform::NotificationArea {
 public:
  platform::TrayPresence Presence() const override { return platform::TrayPresence::kShown; }
  void Show(const platform::TrayContent&) override {}
  std::vector<platform::TrayEvent> TakeEvents() override { return {}; }
  bool Notify(const std::string& title, const std::string& body) override {
    shown.push_back(title + " | " + body);
    return true;
  }
  std::vector<std::string> shown;
};

// Unix seconds of local noon on the day.
int64_t LocalNoon(int year, int month, int day) {
  std::tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&t));
}

TEST(Notices, OneAtATimeOneAMinuteOfAKindAndNoneWhileTheWindowIsInFront) {
  AppHarness h;
  App& app = StartWithNodes(h, {30, 20}, "en");
  app.state.settings.failover = true;
  RecordingTray tray;
  ui::NoticeGate gate;
  const int64_t unix_now = LocalNoon(2027, 1, 2);

  // The tunnel's own events leave their notices: a failover that found N2, then none left.
  app.Connect();
  app.HandleConnEvent(Event(ConnEventKind::Connected, app.current_attempt, "N1"));
  app.HandleConnEvent(Event(ConnEventKind::CoreLost, app.current_attempt));
  app.HandleConnEvent(Event(ConnEventKind::Connected, app.current_attempt, "N2"));
  ASSERT_EQ(app.notices.size(), 1u);
  EXPECT_EQ(app.notices[0].kind, NoticeKind::kFailover);
  // In front, the window itself says it: the notice is dropped, not kept for later.
  gate.Pass(app, tray, true, 100, unix_now);
  EXPECT_TRUE(tray.shown.empty());
  EXPECT_TRUE(app.notices.empty());

  app.HandleConnEvent(Event(ConnEventKind::CoreLost, app.current_attempt));  // N1 was tried: no reserve
  app.HandleConnEvent(Event(ConnEventKind::Disconnected, 0));
  ASSERT_EQ(app.notices.size(), 1u);
  EXPECT_EQ(app.notices[0].kind, NoticeKind::kTunnelLost);
  app.notices.insert(app.notices.begin(), Notice{NoticeKind::kUpdate, Message("older"), Message("one")});
  gate.Pass(app, tray, false, 110, unix_now);
  // Only the newest of a pass.
  EXPECT_EQ(tray.shown, (std::vector<std::string>{
                            "Tunnel lost | Connection lost. No reserve nodes left."}));

  // The same kind again within the minute is not shown; another kind is; after the minute, it is.
  app.notices.push_back({NoticeKind::kTunnelLost, Message("lost"), Message("again")});
  gate.Pass(app, tray, false, 150, unix_now);
  EXPECT_EQ(tray.shown.size(), 1u);
  app.notices.push_back({NoticeKind::kFailover, Message("moved"), Message("to N2")});
  gate.Pass(app, tray, false, 151, unix_now);
  app.notices.push_back({NoticeKind::kTunnelLost, Message("lost"), Message("later")});
  gate.Pass(app, tray, false, 171, unix_now);
  EXPECT_EQ(tray.shown, (std::vector<std::string>{
                            "Tunnel lost | Connection lost. No reserve nodes left.",
                            "moved | to N2", "lost | later"}));
}

// Each provider's own subscription is told of when it starts running out: its last days (named,
// with the date), its end, or the last tenth of its allowance; once, and again after a renewal.
TEST(Notices, EachSubscriptionThatStartsRunningOutIsToldOfOnce) {
  AppHarness h;
  App& app = StartWithNodes(h, {30}, "en");
  RecordingTray tray;
  ui::NoticeGate gate;
  const int64_t now = LocalNoon(2027, 1, 2);
  const auto sub = [](std::string id, std::string name, int64_t expire_at, int64_t total = kUnknown, int64_t used = kUnknown) {
    Subscription s;
    s.id = std::move(id);
    s.name = std::move(name);
    s.url = "https://" + s.name + ".example/sub";
    s.expire_at = expire_at;
    s.total = total;
    s.download = used;
    return s;
  };
  app.state.subscriptions = {sub("1", "Fast", now + 40 * 86400), sub("2", "Cheap", now + 2 * 86400 + 3600),
                             sub("3", "Metered", kUnknown, 100LL << 30, 95LL << 30)};
  double clock = 1000;
  const auto pass = [&](bool in_front = false) {
    gate.Pass(app, tray, in_front, clock, now);
    clock += 61;  // past the minute between two of a kind
  };
  pass();
  EXPECT_EQ(tray.shown, (std::vector<std::string>{"Subscription ends soon | «Cheap»: days left: 2 (until 04.01.2027)."}));
  // Within the minute nothing of the kind; the other one running out comes after it.
  gate.Pass(app, tray, false, clock - 30, now);
  EXPECT_EQ(tray.shown.size(), 1u);
  pass();
  EXPECT_EQ(tray.shown.back(), "Subscription ends soon | «Metered»: 5.0 GiB of 100 GiB left.");
  pass();
  EXPECT_EQ(tray.shown.size(), 2u);  // each told of once

  // Renewed, then running out again: told again; one that has ended says so, in Russian too.
  app.state.subscriptions[1].expire_at = now + 30 * 86400;
  pass();
  app.state.subscriptions[1].expire_at = now - 60;
  app.state.settings.lang = "ru";
  pass();
  EXPECT_EQ(tray.shown.back(), "Подписка скоро закончится | Срок подписки «Cheap» истёк.");
  // Seen in the window while it starts running out: not told of afterwards.
  app.state.subscriptions[0].expire_at = now + 3600;
  pass(true);
  pass();
  EXPECT_EQ(tray.shown.size(), 3u);
}

}  // namespace
}  // namespace velmora::test
