// The window layer's portable rules: the scale-down loop against the work area, the frame pacing
// where presenting does not wait, and which links may be handed to the desktop.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/desktop.h"
#include "platform/window.h"
#include "ui/client.h"

namespace velmora::platform {
namespace {

TEST(FitScaleToWorkArea, DropsByFiveHundredthsUntilTheOuterHeightFits) {
  // A caption and borders of 30 pixels; only the height is compared.
  const auto outer = [](int, int h) { return h + 30; };
  const struct {
    float start;
    int work_height;
    float want;
  } cases[] = {
      {1.5f, 1100, 1.30f},  // 1230, 1190, 1150, 1110 are too tall; 1070 fits
      {1.5f, 1230, 1.50f},  // fits at once (equal counts as fitting)
      {1.0f, 2000, 1.00f},
      {1.0f, 100, 0.75f},   // stops at the first value of 0.75 or less even though it does not fit
      {0.7f, 100, 0.70f},   // a scale at or below 0.75 is left alone
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(FitScaleToWorkArea(c.start, c.work_height, outer), c.want, 1e-4) << c.start << " " << c.work_height;
  }
  // The client size handed to the frame calculation is truncated: 460 x 1.45 = 667, 800 x 1.45 = 1160.
  int seen_w = 0, seen_h = 0;
  FitScaleToWorkArea(1.45f, 5000, [&](int w, int h) {
    seen_w = w;
    seen_h = h;
    return h;
  });
  EXPECT_EQ(seen_w, 667);
  EXPECT_EQ(seen_h, 1160);
}

TEST(PacingSleep, OnlyFramesWellUnderTheIntervalWait) {
  using std::chrono::microseconds;
  using std::chrono::nanoseconds;
  const nanoseconds interval = microseconds(16667);
  EXPECT_EQ(PacingSleep(microseconds(2000), interval), interval - microseconds(2000));  // present did not wait
  EXPECT_EQ(PacingSleep(microseconds(0), interval), interval);
  EXPECT_EQ(PacingSleep(microseconds(16000), interval), nanoseconds(0));  // vertical sync did the waiting
  EXPECT_EQ(PacingSleep(microseconds(13000), interval), nanoseconds(0));  // late but close: never slowed
  EXPECT_EQ(PacingSleep(microseconds(40000), interval), nanoseconds(0));
  EXPECT_EQ(PacingSleep(microseconds(1000), nanoseconds(0)), nanoseconds(0));
}

TEST(IsOpenableLink, OnlyWebLinksAndTheMessengerDeepLink) {
  const struct {
    const char* target;
    bool ok;
  } cases[] = {
      {"https://t.me/velmoravpn", true},
      {"HTTP://example.com/download", true},
      {"tg://resolve?domain=velmoravpn", true},
      {"https://", false},
      {"", false},
      {"C:\\Windows\\system32\\calc.exe", false},
      {"/usr/bin/xterm", false},
      {"file:///etc/passwd", false},
      {"--help", false},
      {"javascript:alert(1)", false},
      {"https://example.com/a b", false},
      {"https://example.com/\n--x", false},
      {"ftp://example.com/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsOpenableLink(c.target), c.ok) << c.target;
}

}  // namespace
}  // namespace velmora::platform

namespace velmora::ui {
namespace {

TEST(IdleFrameWait, FullRateWhileTheUserWorksFewerFramesWhenIdle) {
  using std::chrono::milliseconds;
  const struct {
    bool focused;
    bool reduce_motion;
    double since_input;
    milliseconds wait;
  } cases[] = {
      {true, false, 0.2, milliseconds(0)},     // interacting: every refresh
      {false, false, 0.5, milliseconds(0)},    // input a moment ago, even without the focus
      {true, true, 0.5, milliseconds(0)},
      {true, false, 30, milliseconds(0)},      // focused: the animations run at full rate
      {false, false, 1.0, milliseconds(66)},   // idle without the focus: 15 frames a second
      {true, true, 30, milliseconds(66)},      // reduce motion cuts the focused idle rate too
      {false, true, 30, milliseconds(200)},    // and the unfocused one further
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IdleFrameWait(c.focused, c.reduce_motion, c.since_input), c.wait)
        << c.focused << " " << c.reduce_motion << " " << c.since_input;
  }
}

}  // namespace
}  // namespace velmora::ui
