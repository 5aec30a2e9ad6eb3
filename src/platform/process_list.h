// The names of the programs running on this system, for telling whether another VPN client is
// active, and the executable names under which the known VPN clients run here.
#pragma once
#include <string>
#include <vector>

namespace velmora::platform {

// One entry per running process and name (UTF-8). Windows: the executable file name of each
// process of a Toolhelp snapshot. Linux: the command name (/proc/PID/comm) and the file name
// of the executable (/proc/PID/exe) of each process we may look at.
std::vector<std::string> RunningProcessNames();

// The executable names of other VPN clients, in the form they are reported to the user.
// Compared case-insensitively with RunningProcessNames().
const std::vector<std::string>& ConflictingVpnClientNames();

// How a system proxy switched on by someone else is named to the user.
const char* ForeignSystemProxyName();

}  // namespace velmora::platform
