// The names of the programs running on this system, for telling whether another VPN client is
// active, and which form those names take here.
#pragma once
#include <string>
#include <vector>

namespace velmora::platform {

// One entry per running process and name (UTF-8). Windows: the executable file name of each
// process of a Toolhelp snapshot. Linux: the command name (/proc/PID/comm) and the file name
// of the executable (/proc/PID/exe) of each process we may look at.
std::vector<std::string> RunningProcessNames();

// The form of the names RunningProcessNames() gives: Windows executable file names
// ("v2rayN.exe") or Linux program names ("v2rayN", at most 15 bytes from comm for processes
// of other users).
enum class ProcessNameForm { WindowsExecutable, LinuxProgram };
ProcessNameForm RunningProcessNameForm();

// The system's name ("Windows", "Linux"), in the name of a system proxy someone else switched on.
const char* SystemProxyOwnerName();

}  // namespace velmora::platform
