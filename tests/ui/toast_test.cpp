// The toast's timing on the interface clock: fades in over 0.25 s, stays until 2.2 s, fades out
// over 0.3 s, and a new toast replaces the old one at once.
#include <gtest/gtest.h>

#include <algorithm>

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
