/*
 * Turns byte counts and rates into short labels in a unit picked by size, in English or Russian.
 * SpeedText and TrafficText differ in their unit tables and leave the scaling, rounding and
 * decimal point to Scaled; SpeedPair joins two speeds, or gives an empty string without a rate.
 */
#include "ui/traffic_text.h"

#include <cmath>
#include <cstdio>
#include <iterator>

#include "base/texts.h"

namespace velmora::ui {
namespace {

template <size_t N>
std::string Scaled(double value, const TextId (&units)[N], bool english) {
  if (!(value > 0)) value = 0;  // NaN and negatives read as nothing carried
  size_t unit = 0;
  // Moves up at 1000 but divides by 1024, so 1000 bytes read as 1.0 of the next unit. The last
  // unit has no upper limit.
  while (value >= 1000 && unit + 1 < N) {
    value /= 1024;
    ++unit;
  }
  char number[32];
  // Tests the rounded value, so 9.96 becomes 10 and not 10.0. Bytes are floored: 999.9 stays 999.
  if (unit == 0 || std::round(value * 10) / 10 >= 10) {
    std::snprintf(number, sizeof number, "%.0f", unit == 0 ? std::floor(value) : std::round(value));
  } else {
    std::snprintf(number, sizeof number, "%.1f", std::round(value * 10) / 10);
  }
  std::string text = number;
  if (const size_t dot = text.find('.'); dot != std::string::npos) text.replace(dot, 1, Tr(TextId::DecimalPoint, english));
  return Message(units[unit], text).Render(english);
}

}  // namespace

std::string SpeedText(double bytes_per_second, bool english) {
  static constexpr TextId kUnits[] = {TextId::SpeedBytes, TextId::SpeedKB, TextId::SpeedMB, TextId::SpeedGB};
  return Scaled(bytes_per_second, kUnits, english);
}

std::string TrafficText(uint64_t bytes, bool english) {
  static constexpr TextId kUnits[] = {TextId::TrafficBytes, TextId::TrafficKB, TextId::TrafficMB, TextId::TrafficGB,
                                      TextId::TrafficTB};
  return Scaled(static_cast<double>(bytes), kUnits, english);
}

std::string SpeedPair(const std::optional<TrafficRate>& rate, bool english) {
  if (!rate) return {};
  return "↓ " + SpeedText(rate->down, english) + " ↑ " + SpeedText(rate->up, english);
}

}  // namespace velmora::ui
