// Each test process listens on loopback ports of its own: before its tests run, the test main
// takes one of the machine's port ranges (a lock file per range, held until the process ends)
// and names its base in VELMORA_PORT_BASE, which the client's default port plan reads, and
// which every client or CLI process the tests start inherits. So test processes of any number
// of parallel runs never meet on a port. A base already set by the caller (the Wine runner takes
// a range per Wine session) is kept.
#pragma once
#include <string>

namespace velmora::test {

// The bases of the ranges: kPortRangeSize ports each, below the ephemeral ports of Linux
// (32768 up) and apart from the client's own ports (10808 up, 21080..23029).
int PortRangeCount();
int PortRangeBase(int index);
// The lock file of a range; the Wine runner takes the same files with flock(1).
std::string PortRangeLockPath(int base);

// Takes a free range (waiting for one when every range is held) and sets VELMORA_PORT_BASE,
// unless it is set already. Returns the base in force, or 0 when no range could be taken (the
// built-in ports then apply).
int ClaimPortRange();
// ClaimPortRange took the range's lock in this process (false when the caller named the base).
bool PortRangeClaimedHere();

// The OS part: holds the lock of path for the rest of the process; with wait, blocks until it
// is free. False when it is held elsewhere (without wait) or cannot be taken at all.
bool HoldLockFile(const std::string& path, bool wait);
// Sets an environment variable of this process (inherited by the processes it starts).
void SetProcessEnvironment(const char* name, const std::string& value);

}  // namespace velmora::test
