// The tunnel card driven like a user: the main button through a real connection with the
// stand-in core and its cancel, the labels of every state, copying the address from the IP tile,
// and the node bar.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "app/particles.h"
#include "net/http_client.h"
#include "support/core_fixtures.h"
#include "ui/screen_harness.h"

namespace velmora::test {
namespace {

std::string Key(int n) { return "trojan://pw@h" + std::to_string(n) + ".example:443#N" + std::to_string(n); }

App& StartWithNodes(AppHarness& h, const char* lang, const std::string& core_behaviour = "") {
  HarnessOptions options;
  if (!core_behaviour.empty()) {
    // The folder has to be in the options before Start receives them.
    options.exe_dir = h.dir / "exe";
    MakeFakeCore(options.exe_dir, core_behaviour);
  }
  App& app = h.Start("", options);
  app.state.settings.lang = lang;
  app.AddManualNodes({{"N1", Key(1)}, {"N2", Key(2)}}, "");
  EXPECT_TRUE(h.SettlePings());
  return app;
}

TEST(TunnelCard, MainButtonConnectsAndDisconnectsWithTheStandInCore) {
  AppHarness h;
  App& app = StartWithNodes(h, "en", "slow_test 400");
  Screens s(app);
  s.driver.Frame();
  EXPECT_EQ(s.driver.Text("##conn"), "CONNECT");

  s.driver.Click("##conn");
  EXPECT_EQ(app.tunnel_state, TunnelState::Connecting);
  EXPECT_EQ(s.driver.Text("##conn"), "CONNECTING... (CANCEL)");

  ASSERT_TRUE(s.driver.FramesUntil([&] { return app.tunnel_state != TunnelState::Connecting; })) << app.Shown(app.status_text);
  ASSERT_EQ(app.tunnel_state, TunnelState::Connected) << app.Shown(app.status_text);
  EXPECT_EQ(s.driver.Text("##conn"), "DISCONNECT");
  EXPECT_NE(h.proxy_store.Get().enable, 0u);  // the system proxy points at the tunnel

  s.driver.Click("##conn");
  ASSERT_TRUE(s.driver.FramesUntil([&] { return app.tunnel_state == TunnelState::Idle; })) << app.Shown(app.status_text);
  EXPECT_EQ(s.driver.Text("##conn"), "CONNECT");
  EXPECT_EQ(h.proxy_store.Get().enable, 0u);
}

// The card shows what the stand-in core counted, read the way the window's loop reads it while
// shown (once a second on the harness's clock): the totals from the first reading, the speed
// once a second reading follows.
TEST(TunnelCard, ShowsTheSpeedAndTheSessionsTotalsFromTheCoresCounters) {
  AppHarness h;
  App& app = StartWithNodes(h, "en", "good");
  Screens s(app);
  s.ReadText();
  s.driver.Frame();
  s.driver.Click("##conn");
  ASSERT_TRUE(s.driver.FramesUntil([&] { return app.tunnel_state == TunnelState::Connected; })) << app.Shown(app.status_text);
  EXPECT_FALSE(s.driver.Shows("this session"));  // nothing read yet
  const auto read = [&](uint64_t readings) {
    return s.driver.FramesUntil([&] {
      app.PollTraffic();
      return app.traffic.TotalsKnown() && (readings == 1 || app.traffic.RateAt(app.UiNow()));
    });
  };
  ASSERT_TRUE(read(1));
  s.driver.Frame();
  // The connect's own requests (the address lookup, the first probe) went through already.
  const std::string first_totals = "this session ↓ " + std::to_string(app.traffic.TotalDown()) + " B ↑ " +
                                   std::to_string(app.traffic.TotalUp()) + " B";
  EXPECT_LT(app.traffic.TotalDown(), 1000u);
  EXPECT_TRUE(s.driver.Shows(first_totals)) << s.driver.ScreenText();
  EXPECT_FALSE(s.driver.Shows("/s")) << s.driver.ScreenText();  // one reading gives no speed

  HttpRequest download;
  download.url = "http://download.invalid/bytes/300000";
  download.proxy = "127.0.0.1:" + std::to_string(app.conn->ActivePort());
  download.timeout_ms = 5000;
  ASSERT_EQ(HttpGet(download).body.size(), 300000u);
  *h.clock = *h.clock + 1;
  ASSERT_TRUE(read(2));
  s.driver.Frame();
  // 300,000 bytes of body and a head of 64 in the second that passed: 293 KB, and the request's
  // head the other way.
  EXPECT_TRUE(s.driver.Shows("↓ 293 KB/s ↑ ")) << s.driver.ScreenText();
  EXPECT_TRUE(s.driver.Shows("this session ↓ 293 KB ↑ ")) << s.driver.ScreenText();

  // No reading for longer than the speed lasts (as while hidden): the totals stay, the speed goes.
  *h.clock = *h.clock + 10;
  s.driver.Frame();
  EXPECT_FALSE(s.driver.Shows("/s")) << s.driver.ScreenText();
  EXPECT_TRUE(s.driver.Shows("this session ↓ 293 KB")) << s.driver.ScreenText();

  s.driver.Click("##conn");
  ASSERT_TRUE(s.driver.FramesUntil([&] { return app.tunnel_state == TunnelState::Idle; }));
  s.driver.Frame();
  EXPECT_FALSE(s.driver.Shows("this session"));
}

TEST(TunnelCard, MainButtonCancelsAConnectionStillStarting) {
  AppHarness h;
  App& app = StartWithNodes(h, "ru", "slow_test 1500");
  Screens s(app);
  s.driver.Frame();
  s.driver.Click("##conn");
  EXPECT_EQ(s.driver.Text("##conn"), Message(TextId::Connecting).Ru());
  s.driver.Click("##conn");
  EXPECT_NE(app.tunnel_state, TunnelState::Connecting);
  ASSERT_TRUE(s.driver.FramesUntil([&] { return app.tunnel_state == TunnelState::Idle; })) << app.Shown(app.status_text);
  EXPECT_EQ(s.driver.Text("##conn"), Message(TextId::Connect).Ru());
  EXPECT_EQ(h.proxy_store.Get().enable, 0u);
}

TEST(TunnelCard, MainButtonLabelsAndWhatAClickDoesInEveryState) {
  struct Case {
    TunnelState state;
    const char* en;
    const char* ru;
    bool disconnects;
  } cases[] = {
      {TunnelState::Connected, "DISCONNECT", "ОТКЛЮЧИТЬСЯ", true},
      {TunnelState::Connecting, "CONNECTING... (CANCEL)", "ПОДКЛЮЧЕНИЕ... (ОТМЕНА)", true},
      // Disabled while disconnecting: the click does nothing.
      {TunnelState::Disconnecting, "DISCONNECTING...", "ОТКЛЮЧЕНИЕ...", false},
  };
  for (const Case& c : cases) {
    for (const char* lang : {"en", "ru"}) {
      SCOPED_TRACE(std::string(c.en) + " " + lang);
      AppHarness h;
      App& app = StartWithNodes(h, lang);
      Screens s(app);
      app.tunnel_state = c.state;
      app.status_text = "before";
      s.driver.Frame();
      EXPECT_EQ(s.driver.Text("##conn"), std::string(lang) == "en" ? c.en : c.ru);
      s.driver.Click("##conn");
      EXPECT_EQ(app.user_disconnect, c.disconnects);
      if (!c.disconnects) {
        EXPECT_EQ(app.tunnel_state, c.state);
        EXPECT_EQ(app.Shown(app.status_text), "before");
      }
    }
  }
}

TEST(TunnelCard, IpTileCopiesOnlyAnAddressWhileConnected) {
  struct Case {
    TunnelState state;
    const char* ip;
    bool clipboard_accepts;
    bool copied;
  } cases[] = {
      {TunnelState::Connected, "203.0.113.7", true, true},
      {TunnelState::Connected, "2001:db8::1", true, true},
      {TunnelState::Connected, "ПРОВЕРКА...", true, false},   // the lookup still runs: a status word
      {TunnelState::Connected, "НЕТ ОТВЕТА", true, false},
      {TunnelState::Connected, "OFFLINE", true, false},
      {TunnelState::Idle, "203.0.113.7", true, false},        // only while connected
      {TunnelState::Connecting, "203.0.113.7", true, false},
      {TunnelState::Connected, "203.0.113.7", false, false},  // the clipboard refused: no toast
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ip) + " state " + std::to_string(static_cast<int>(c.state)));
    AppHarness h;
    App& app = StartWithNodes(h, "en");
    Screens s(app);
    app.tunnel_state = c.state;
    app.ip_text = c.ip;
    app.toast_text = {};
    s.desktop.clipboard_accepts = c.clipboard_accepts;
    s.driver.Frame();
    s.driver.Click("##ip");
    if (c.copied) {
      EXPECT_EQ(s.desktop.written, std::vector<std::string>{c.ip});
      EXPECT_EQ(app.Shown(app.toast_text), std::string("IP copied: ") + c.ip);
    } else {
      EXPECT_TRUE(s.desktop.written.empty());
      EXPECT_EQ(app.Shown(app.toast_text), "");
    }
    EXPECT_EQ(app.tunnel_state, c.state);  // the reconnect button on the tile was not hit
  }
}

// The tile's reconnect button acts only on a tunnel that is up; otherwise it is disabled (it
// started a connection from Idle before) and its tooltip says when it works. The copy tooltip
// shows only over an address.
TEST(TunnelCard, ReconnectButtonWorksOnlyWhileConnected) {
  struct Case {
    TunnelState state;
    const char* ip;
    bool reconnects;
    const char* tooltip;
    bool copy_tip;
  } cases[] = {
      {TunnelState::Idle, "", false, "Reconnect: available while connected", false},
      {TunnelState::Connecting, "", false, "Reconnect: available while connected", false},
      {TunnelState::Connected, "ПРОВЕРКА...", true, "Reconnect", false},
      {TunnelState::Connected, "203.0.113.7", true, "Reconnect", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.state));
    AppHarness h;
    App& app = StartWithNodes(h, "en");
    Screens s(app);
    s.ReadText();
    app.tunnel_state = c.state;
    app.ip_text = c.ip;
    const uint64_t attempt = app.current_attempt;
    s.driver.Frame();
    s.driver.Hover("##reconnect");
    s.driver.Frame();  // tooltips show after the hover's frame
    EXPECT_TRUE(s.driver.Shows(c.tooltip)) << s.driver.ScreenText();
    s.driver.Hover("##ip");
    s.driver.Frame();
    EXPECT_EQ(s.driver.Shows("Click to copy IP"), c.copy_tip) << s.driver.ScreenText();
    s.driver.Click("##reconnect");
    EXPECT_EQ(app.current_attempt > attempt, c.reconnects);
    EXPECT_EQ(app.Shown(app.toast_text), c.reconnects ? "Reconnecting..." : "");
    if (!c.reconnects) {
      EXPECT_EQ(app.tunnel_state, c.state);
    }
    app.Disconnect();
    ASSERT_TRUE(s.driver.FramesUntil([&] { return app.tunnel_state == TunnelState::Idle; }));
  }
}

TEST(TunnelCard, AnUnsetSystemProxyIsShownWithTheAddressToUse) {
  for (const char* lang : {"ru", "en"}) {
    AppHarness h;
    App& app = StartWithNodes(h, lang);
    Screens s(app);
    s.ReadText();
    app.tunnel_state = TunnelState::Connected;
    s.driver.Frame();
    EXPECT_EQ(s.driver.ScreenText().find("127.0.0.1:10808"), std::string::npos);
    app.proxy_unset_address = "127.0.0.1:10808";
    s.driver.Frame();
    // The notice wraps: one word of it, and the address, each on a line.
    const std::string lead = std::string(lang) == "en" ? "programs" : "программах";
    EXPECT_NE(s.driver.ScreenText().find(lead), std::string::npos) << s.driver.ScreenText();
    EXPECT_NE(s.driver.ScreenText().find("127.0.0.1:10808"), std::string::npos) << s.driver.ScreenText();
  }
}

TEST(TunnelCard, NodeBarOpensTheNodeListWithFreshMeasurements) {
  AppHarness h;
  App& app = StartWithNodes(h, "ru");
  Screens s(app);
  // Taken after the start-up pings have settled; a higher count at the end therefore comes from
  // opening the list.
  const size_t runs = h.methods.size();
  s.driver.Frame();
  EXPECT_FALSE(app.nodes_open);
  s.driver.Click("##nodebar");
  EXPECT_TRUE(app.nodes_open);
  EXPECT_GT(h.methods.size(), runs);
}

}  // namespace
}  // namespace velmora::test

namespace velmora::test {
namespace {

// Everything every draw list of the last frame holds, positions and colours.
std::vector<std::pair<ImVec2, ImU32>> Drawn() {
  std::vector<std::pair<ImVec2, ImU32>> out;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int i = 0; data != nullptr && i < data->CmdListsCount; ++i) {
    for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer) out.emplace_back(v.pos, v.col);
  }
  for (const ImDrawVert& v : ImGui::GetBackgroundDrawList()->VtxBuffer) out.emplace_back(v.pos, v.col);
  return out;
}

bool Same(const std::vector<std::pair<ImVec2, ImU32>>& a, const std::vector<std::pair<ImVec2, ImU32>>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].first.x != b[i].first.x || a[i].first.y != b[i].first.y || a[i].second != b[i].second) return false;
  }
  return true;
}

// With reduce motion the connected card (waves, glow, pulse, the light band) and the background
// stand still: a frame a second later draws the very same; without it they move.
TEST(TunnelCard, ReduceMotionHoldsEveryAnimationStill) {
  for (const bool reduce : {false, true}) {
    SCOPED_TRACE(reduce);
    AppHarness h;
    App& app = StartWithNodes(h, "en");
    app.state.settings.reduce_motion = reduce;
    app.particles = GenerateParticles(1.0f);
    Screens s(app);
    app.tunnel_state = TunnelState::Connected;
    app.connected_since = INT64_MAX / 2;  // in the future: the timer stays at 00:00:00 whatever the clock
    s.driver.Frames(3);
    const auto first = Drawn();
    for (int i = 0; i < 60; ++i) s.driver.Frame();  // a second of the driver's clock
    EXPECT_EQ(Same(first, Drawn()), reduce);
  }
}

}  // namespace
}  // namespace velmora::test
