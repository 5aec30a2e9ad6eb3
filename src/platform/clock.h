// Local time conversion (the C library's thread-safe variant differs per OS).
#pragma once
#include <cstdint>
#include <ctime>

namespace velmora::platform {

std::tm LocalTime(int64_t unix_seconds);

}  // namespace velmora::platform
