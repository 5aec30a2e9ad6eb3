// Starting the client when the user logs on. Windows: an elevated Task Scheduler task
// "VelmoraVPN" (logon trigger, highest run level) and the removal of a per-user Run value of the
// same name. Linux: the XDG autostart entry VelmoraVPN.desktop in $XDG_CONFIG_HOME/autostart.
// Both start the running executable with "--autostart". Interface thread only.
#pragma once
#include <filesystem>
#include <string>

namespace velmora::platform {

// Windows: the task "VelmoraVPN" exists in the root folder and is enabled (the Run value is not
// consulted; any COM failure reads as off). Linux: the entry exists and is neither hidden
// (Hidden=true) nor switched off (X-GNOME-Autostart-enabled=false).
bool IsAutostartEnabled();

// What turning autostart on or off came to.
enum class AutostartChange {
  kDone,
  // The system refused for want of rights: a task registered by an elevated copy can be deleted,
  // and the elevated task registered, only by a process running as administrator.
  kNeedsAdmin,
  kFailed,
};

// Turns autostart on or off. Windows: deletes the Run value, deletes the task (a missing one is
// fine), and when enabling registers it afresh (create-or-update). Linux: writes or removes the
// entry.
AutostartChange SetAutostart(bool enable);

// The mechanism that starts the client at login, as the log names it in the system's own word:
// Windows' Task Scheduler logon task, or the desktop session's autostart on Linux.
enum class AutostartKind { kWindowsTask, kSessionEntry };
AutostartKind ThisSystemsAutostart();

// Linux: where the entry lives ($XDG_CONFIG_HOME/autostart/VelmoraVPN.desktop, or
// ~/.config/autostart/... when the variable is unset or relative). Windows: empty.
std::filesystem::path AutostartEntryPath();

}  // namespace velmora::platform
