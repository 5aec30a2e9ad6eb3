// The choice of this process's port range (support/port_range.h).
#include "support/port_range.h"

#include <cstdlib>
#include <random>
#include <string>

#include "core/local_ports.h"

namespace velmora::test {
namespace {

// Two bands of ranges: 11000..20599 and 23200..32399.
constexpr int kLowFirst = 11000, kLowCount = 24;
constexpr int kHighFirst = 23200, kHighCount = 23;

bool claimed_here = false;

}  // namespace

int PortRangeCount() { return kLowCount + kHighCount; }

// The index runs through both bands as one list: 23 is the last low range, 24 the first high one,
// based at 23200.
int PortRangeBase(int index) {
  return index < kLowCount ? kLowFirst + index * kPortRangeSize : kHighFirst + (index - kLowCount) * kPortRangeSize;
}

std::string PortRangeLockPath(int base) { return "/tmp/velmora-port-range-" + std::to_string(base) + ".lock"; }

bool PortRangeClaimedHere() { return claimed_here; }

int ClaimPortRange() {
  // A base already in the environment is used as it is: no lock is taken and claimed_here stays
  // false.
  if (const char* set = std::getenv(kPortBaseEnvVar); set != nullptr && *set != '\0') return std::atoi(set);
  // Parallel processes start at different ranges, so the first try mostly succeeds.
  const int count = PortRangeCount();
  const int start = static_cast<int>(std::random_device{}() % static_cast<unsigned>(count));
  int base = 0;
  // The modulo wraps the search so each range is tried at most once: with 47 ranges and start 45
  // the order is 45, 46, 0, 1 and so on.
  for (int i = 0; i < count && base == 0; ++i) {
    const int candidate = PortRangeBase((start + i) % count);
    if (HoldLockFile(PortRangeLockPath(candidate), false)) base = candidate;
  }
  // Reached when every range was refused. If this attempt fails too, 0 is returned and the
  // environment is left alone.
  if (base == 0) {
    const int candidate = PortRangeBase(start);
    if (HoldLockFile(PortRangeLockPath(candidate), true)) base = candidate;
  }
  if (base != 0) SetProcessEnvironment(kPortBaseEnvVar, std::to_string(base));
  claimed_here = base != 0;
  return base;
}

}  // namespace velmora::test
