// The speed and byte counts as a native reader of each language writes them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ui/traffic_text.h"

namespace velmora::ui {
namespace {

TEST(TrafficText, UnitsOf1024WithTheLanguagesDecimalPoint) {
  const struct {
    double bytes;
    const char* speed_en;
    const char* speed_ru;
    const char* total_ru;
  } cases[] = {
      {0, "0 B/s", "0 Б/с", "0 Б"},
      {999, "999 B/s", "999 Б/с", "999 Б"},
      // From 1000 on the next unit, so the figure never needs four digits.
      {1000, "1.0 KB/s", "1,0 КБ/с", "1,0 КБ"},
      {1536, "1.5 KB/s", "1,5 КБ/с", "1,5 КБ"},
      {10188, "9.9 KB/s", "9,9 КБ/с", "9,9 КБ"},
      // 9.96 KB rounds to 10: whole numbers from there.
      {10199, "10 KB/s", "10 КБ/с", "10 КБ"},
      {49152, "48 KB/s", "48 КБ/с", "48 КБ"},
      {1048576 * 1.25, "1.3 MB/s", "1,3 МБ/с", "1,3 МБ"},
      {1048576.0 * 120, "120 MB/s", "120 МБ/с", "120 МБ"},
      {1073741824.0 * 1.4, "1.4 GB/s", "1,4 ГБ/с", "1,4 ГБ"},
      // Past the last unit the number grows; nothing is dropped.
      {1073741824.0 * 1500, "1500 GB/s", "1500 ГБ/с", "1,5 ТБ"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SpeedText(c.bytes, true), c.speed_en) << c.bytes;
    EXPECT_EQ(SpeedText(c.bytes, false), c.speed_ru) << c.bytes;
    EXPECT_EQ(TrafficText(static_cast<uint64_t>(c.bytes), false), c.total_ru) << c.bytes;
  }
  EXPECT_EQ(SpeedText(-5, true), "0 B/s");
  EXPECT_EQ(SpeedText(std::numeric_limits<double>::quiet_NaN(), false), "0 Б/с");
  EXPECT_EQ(SpeedPair(TrafficRate{2048, 1048576}, false), "↓ 1,0 МБ/с ↑ 2,0 КБ/с");
  EXPECT_EQ(SpeedPair(std::nullopt, true), "");
}

}  // namespace
}  // namespace velmora::ui
