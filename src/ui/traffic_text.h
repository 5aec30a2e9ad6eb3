// The tunnel's speed and byte counts as the card and the tooltip write them: units of 1024 named
// KB, MB, GB, with the decimal point and unit names of the language from the catalogue.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "app/traffic_meter.h"

namespace velmora::ui {

// "0 B/s", "512 B/s", "1.5 KB/s", "48 KB/s", "1.2 MB/s": whole numbers from 10 of a unit on, one
// decimal below; the next unit from 1000 on.
std::string SpeedText(double bytes_per_second, bool english);
// The same scale for a count of bytes ("3.1 MB", "120 MB", "1.4 GB").
std::string TrafficText(uint64_t bytes, bool english);
// "↓ 1.2 MB/s ↑ 48 KB/s", or empty when the speed is not known.
std::string SpeedPair(const std::optional<TrafficRate>& rate, bool english);

}  // namespace velmora::ui
