#include "app/traffic_meter.h"

namespace velmora {

void TrafficMeter::Add(const CoreTraffic& reading, double now) {
  const bool first = readings_ == 0;
  const bool restarted = !first && (restarted_ || reading.up < last_.up || reading.down < last_.down);
  restarted_ = false;
  const CoreTraffic delta = first || restarted ? reading : CoreTraffic{reading.up - last_.up, reading.down - last_.down};
  total_.up += delta.up;
  total_.down += delta.down;
  const double seconds = now - last_at_;
  if (!first && !restarted && seconds > 0 && seconds <= kMaxRateGapSeconds) {
    rate_ = TrafficRate{static_cast<double>(delta.up) / seconds, static_cast<double>(delta.down) / seconds};
  } else {
    rate_.reset();
  }
  last_ = reading;
  last_at_ = now;
  ++readings_;
}

std::optional<TrafficRate> TrafficMeter::RateAt(double now) const {
  if (!rate_ || now - last_at_ > kRateFreshSeconds) return std::nullopt;
  return rate_;
}

}  // namespace velmora
