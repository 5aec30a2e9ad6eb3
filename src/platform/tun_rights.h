// Getting the rights a TUN tunnel needs. Windows: TUN needs an elevated client, so the client
// restarts itself through the elevation prompt ("runas", "--relaunch"). Linux: only the core
// needs CAP_NET_ADMIN, so the core file is given that capability once through pkexec and setcap,
// and the client goes on without restarting.
#pragma once
#include <filesystem>
#include <stop_token>
#include <string>

namespace velmora::platform {

enum class TunRightsWay {
  RelaunchElevated,     // Windows: RelaunchAsAdmin, then the old copy ends
  GrantCoreCapability,  // Linux: GrantTunCapability, the client keeps running
};
TunRightsWay HowTunRightsAreObtained();

// Windows: starts the running executable again through the shell with the verb "runas" and the
// parameters "--relaunch"; true when it was started (a refused prompt gives false). Linux: false.
bool RelaunchAsAdmin();

enum class GrantOutcome {
  Granted,          // the core file now carries the capability
  PkexecMissing,    // no pkexec on PATH
  SetcapMissing,    // no setcap (package libcap2-bin)
  CoreMissing,      // the core file does not exist
  Refused,          // the authentication was dismissed or refused (pkexec exit 126 or 127)
  Failed,           // setcap failed, or it ran but the capability is not there
  Cancelled,        // the caller asked to stop waiting; pkexec was ended
  Unsupported,      // this system obtains the rights another way
};

struct GrantResult {
  GrantOutcome outcome = GrantOutcome::Failed;
  int exit_code = -1;       // pkexec's exit code when it ran
  std::string output;       // what pkexec and setcap printed (at most 4 KiB)
  std::filesystem::path core;  // the exact file the capability was asked for
};

// The capabilities asked for: TUN needs cap_net_admin, a core listening on a low port
// cap_net_bind_service.
inline constexpr const char kTunCapabilities[] = "cap_net_admin,cap_net_bind_service+ep";

// Linux: runs `pkexec <setcap> cap_net_admin,cap_net_bind_service+ep <core>` from an argument
// vector (no shell), on the core's canonical path, and waits for it; pkexec and setcap are found
// in the absolute directories of PATH (setcap also in /usr/sbin and /sbin). Blocks while the
// authentication dialog is up: call it off the interface thread. A stop request ends pkexec.
// Windows: Unsupported.
GrantResult GrantTunCapability(const std::filesystem::path& core, std::stop_token stop);

// The command a user can run by hand to give the core the capability.
std::string ManualGrantCommand(const std::filesystem::path& core);

}  // namespace velmora::platform
