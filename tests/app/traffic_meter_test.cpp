// The session's totals and speed made from the core's counters: what is known when, across gaps
// and restarts of the core.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "app/traffic_meter.h"

namespace velmora {
namespace {

struct Step {
  double at;
  CoreTraffic reading;
  bool restarted_before = false;  // the App saw the core start again just before this reading
  // What the meter says after it (at the same moment).
  uint64_t total_up, total_down;
  std::optional<TrafficRate> rate;
};

TEST(TrafficMeter, TotalsFollowTheCountersAndSpeedNeedsTwoReadingsCloseTogether) {
  const std::vector<Step> steps = {
      // The first reading: the core's counts since it started are the session's; no speed yet.
      {10.0, {100, 5000}, false, 100, 5000, std::nullopt},
      // One second later: the speed is the difference.
      {11.0, {300, 105000}, false, 300, 105000, TrafficRate{200, 100000}},
      {11.5, {300, 155000}, false, 300, 155000, TrafficRate{0, 100000}},
      // The window was hidden for a minute: the totals are right, the average is no speed.
      {71.5, {1300, 755000}, false, 1300, 755000, std::nullopt},
      {72.5, {1400, 765000}, false, 1400, 765000, TrafficRate{100, 10000}},
      // The core started again (its counts fell): its new count adds on from 0.
      {73.5, {50, 2000}, false, 1450, 767000, std::nullopt},
      {74.5, {150, 4000}, false, 1550, 769000, TrafficRate{100, 2000}},
      // A restart the App reported, whose new counts already passed the old ones.
      {75.5, {500, 9000}, true, 2050, 778000, std::nullopt},
  };
  TrafficMeter meter;
  EXPECT_FALSE(meter.TotalsKnown());
  EXPECT_FALSE(meter.RateAt(0));
  for (const Step& step : steps) {
    if (step.restarted_before) meter.CoreRestarted();
    meter.Add(step.reading, step.at);
    EXPECT_TRUE(meter.TotalsKnown()) << step.at;
    EXPECT_EQ(meter.TotalUp(), step.total_up) << step.at;
    EXPECT_EQ(meter.TotalDown(), step.total_down) << step.at;
    const std::optional<TrafficRate> rate = meter.RateAt(step.at);
    ASSERT_EQ(rate.has_value(), step.rate.has_value()) << step.at;
    if (!rate) continue;
    EXPECT_DOUBLE_EQ(rate->up, step.rate->up) << step.at;
    EXPECT_DOUBLE_EQ(rate->down, step.rate->down) << step.at;
  }
}

TEST(TrafficMeter, TheSpeedGoesStaleWhenNoReadingFollowsAndAResetForgetsAll) {
  TrafficMeter meter;
  meter.Add({0, 0}, 1.0);
  meter.Add({0, 2048}, 2.0);
  ASSERT_TRUE(meter.RateAt(2.0));
  EXPECT_TRUE(meter.RateAt(2.0 + TrafficMeter::kRateFreshSeconds));
  // Hidden: nothing is read, and the last speed is not shown as if it still held.
  EXPECT_FALSE(meter.RateAt(2.1 + TrafficMeter::kRateFreshSeconds));
  meter.Reset();
  EXPECT_FALSE(meter.TotalsKnown());
  EXPECT_EQ(meter.TotalDown(), 0u);
  EXPECT_FALSE(meter.RateAt(2.0));
}

}  // namespace
}  // namespace velmora
