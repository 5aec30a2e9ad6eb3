// Local time on POSIX.
#include "platform/clock.h"

namespace velmora::platform {

std::tm LocalTime(int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

}  // namespace velmora::platform
