// The tunnel's traffic as the window shows it: the session's totals and the speed, made from
// readings of the core's own counters. Nothing here is estimated: the totals are known once a
// reading came, the speed only from two readings close together.
#pragma once
#include <cstdint>
#include <optional>

#include "net/core_traffic.h"

namespace velmora {

// Bytes per second, up (sent) and down (received).
struct TrafficRate {
  double up = 0;
  double down = 0;
};

class TrafficMeter {
 public:
  // Two readings further apart than this (the window was hidden, a read failed) give no speed:
  // the average over the gap would stand for a speed nobody measured.
  static constexpr double kMaxRateGapSeconds = 2.5;
  // The speed is shown while the reading it came from is at most this old.
  static constexpr double kRateFreshSeconds = 2.5;

  // A new session (a connect): nothing known.
  void Reset() { *this = TrafficMeter(); }
  // The core's counters read at now (seconds on any steady clock). A counter lower than the last
  // reading's means the core started again (a restart after a wake-up or a network change): its
  // new count adds to the totals from 0, and that pair of readings gives no speed.
  void Add(const CoreTraffic& reading, double now);
  // The core was started again on the same tunnel: the next reading counts from 0 whatever it says.
  void CoreRestarted() { restarted_ = true; }

  bool TotalsKnown() const { return readings_ > 0; }
  // The session's bytes: what the core counted since the connect, across its restarts.
  uint64_t TotalUp() const { return total_.up; }
  uint64_t TotalDown() const { return total_.down; }
  // The speed between the last two readings, while the last is fresh at now; nothing otherwise.
  std::optional<TrafficRate> RateAt(double now) const;

 private:
  uint64_t readings_ = 0;
  CoreTraffic last_;
  double last_at_ = 0;
  CoreTraffic total_;
  std::optional<TrafficRate> rate_;
  bool restarted_ = false;
};

}  // namespace velmora
