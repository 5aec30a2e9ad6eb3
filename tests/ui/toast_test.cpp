// The toast: its timing on the interface clock (fades in over 0.25 s, stays for its reading time,
// 2.2 s when short, fades out over 0.3 s, a new toast replaces the old one at once), wrapping
// inside the window, and the click that copies the command a toast names.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "ui/screen_harness.h"

namespace velmora::test {
namespace {

// The strongest alpha drawn on the foreground list in the last frame; -1 when nothing was drawn.
int ForegroundAlpha() {
  const ImDrawList* list = ImGui::GetForegroundDrawList();
  int alpha = -1;
  for (const ImDrawVert& v : list->VtxBuffer) alpha = std::max(alpha, static_cast<int>((v.col >> IM_COL32_A_SHIFT) & 0xFF));
  return alpha;
}

TEST(Toast, FadesInStaysAndFadesOutOnTheInterfaceClock) {
  AppHarness h;
  App& app = h.Start();
  Screens s(app);
  s.driver.Frame();
  EXPECT_EQ(ForegroundAlpha(), -1);
  const double shown = h.clock->load();
  app.ShowToast("Узел удалён");
  struct Case {
    double after;
    int alpha;  // -1: not drawn
  } cases[] = {
      {0.1, 102},  // 0.4 of the way in
      {0.25, 255}, {1.0, 255}, {2.2, 255},
      {2.35, 127},  // half way out
      {2.49, 8},
      {2.51, -1},
  };
  for (const Case& c : cases) {
    h.clock->store(shown + c.after);
    s.driver.Frame();
    const int alpha = ForegroundAlpha();
    if (c.alpha < 0) {
      EXPECT_EQ(alpha, -1) << "at +" << c.after;
    } else {
      EXPECT_NEAR(alpha, c.alpha, 3) << "at +" << c.after;
    }
  }
  // A new toast starts its own timing at once.
  h.clock->store(shown + 10);
  app.ShowToast("Добавлено в избранное");
  h.clock->store(shown + 10.5);
  s.driver.Frame();
  EXPECT_NEAR(ForegroundAlpha(), 255, 3);
}

}  // namespace
}  // namespace velmora::test

namespace velmora::test {
namespace {

// The horizontal extent of what the foreground list drew in the last frame.
std::pair<float, float> ForegroundExtent() {
  const ImDrawList* list = ImGui::GetForegroundDrawList();
  float lo = 1e9f, hi = -1e9f;
  for (const ImDrawVert& v : list->VtxBuffer) {
    lo = std::min(lo, v.pos.x);
    hi = std::max(hi, v.pos.x);
  }
  return {lo, hi};
}

std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(Toast, StaysForItsReadingTimeAndLongerWithACommand) {
  struct Case {
    std::string text;
    bool actionable;
    double seconds;
  } cases[] = {
      {"Узел удалён", false, 2.2},
      {std::string(100, 'x'), false, 7.0},
      {std::string(50, 'x') + Repeat("ж", 25), false, 5.5},  // characters, not bytes
      {std::string(400, 'x'), false, 12.0},                       // at most
      {"Узел удалён", true, 6.2},
      {std::string(400, 'x'), true, 16.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(ToastSeconds(c.text, c.actionable), c.seconds, 1e-9) << c.text.size() << " " << c.actionable;
  }
}

// The grant failure's toast with its command: wrapped inside the window (it was cut off on both
// sides), and a click puts the command on the clipboard. A toast without a command takes no
// clicks at all.
TEST(Toast, ALongToastWrapsInsideTheWindowAndAClickCopiesItsCommand) {
  AppHarness h;
  App& app = h.Start();
  app.state.settings.lang = "en";
  Screens s(app);
  s.ReadText();
  s.driver.Frame();
  const std::string command = "sudo setcap cap_net_admin,cap_net_bind_service+ep /opt/velmora/core/xray";
  app.ShowToast("Authentication refused, TUN rights not granted. Run: " + command, command);
  h.clock->store(h.clock->load() + 1);
  s.driver.Frame();
  const auto [lo, hi] = ForegroundExtent();
  EXPECT_GE(lo, 16.0f);
  EXPECT_LE(hi, 460.0f - 16.0f);
  EXPECT_TRUE(s.driver.Shows("/opt/velmora/core/xray")) << s.driver.ScreenText();
  EXPECT_TRUE(s.driver.Shows("Click to copy the command")) << s.driver.ScreenText();
  s.driver.Click("##toast");
  EXPECT_EQ(s.desktop.written, std::vector<std::string>{command});
  EXPECT_EQ(app.Shown(app.toast_text), "Command copied");
  s.driver.Frame();
  EXPECT_FALSE(s.driver.Has("##toast"));
}

}  // namespace
}  // namespace velmora::test

namespace velmora::test {
namespace {

// Delete is one click in the row menu: its toast offers the way back for a few seconds, and a
// click on it puts the node where it was, selected as before, and saved.
TEST(Toast, TheDeletionsToastUndoesIt) {
  AppHarness h;
  App& app = h.Start();
  app.state.settings.lang = "en";
  app.AddManualNodes({{"A", "trojan://pw@a.example:443#A"}, {"B", "trojan://pw@b.example:443#B"},
                      {"C", "trojan://pw@c.example:443#C"}},
                     "");
  ASSERT_TRUE(h.SettlePings());
  app.SelectNode(1);
  const StoredState before = app.state;
  Screens s(app);
  s.ReadText();
  app.DeleteNode(before.nodes[1].url);
  ASSERT_EQ(app.state.nodes.size(), 2u);
  EXPECT_GT(app.toast_until - app.toast_since, 6.0);  // longer than a plain short toast
  h.clock->store(h.clock->load() + 1);
  s.driver.Frame();
  EXPECT_TRUE(s.driver.Shows("Click to undo")) << s.driver.ScreenText();
  s.driver.Click("##toast");
  EXPECT_EQ(app.state, before);
  EXPECT_EQ(h.Stored(), before);
  EXPECT_EQ(app.Shown(app.toast_text), "Node restored");
  s.driver.Frame();
  EXPECT_FALSE(s.driver.Has("##toast"));  // the restore's own toast takes no click
}

}  // namespace
}  // namespace velmora::test
