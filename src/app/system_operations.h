// The system operations behind the settings screen's autostart switch and TUN rights button:
// this system's by default, fakes in tests.
#pragma once
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

#include "platform/autostart.h"
#include "platform/tun_rights.h"

namespace velmora {

struct SystemOperations {
  std::function<bool()> is_autostart_enabled;
  std::function<platform::AutostartChange(bool enable)> set_autostart;
  // Rights for TUN with the given core (Linux looks at the core file's capability).
  std::function<bool(const std::filesystem::path& core)> is_running_as_admin;
  // How this system obtains them: a relaunch through the elevation prompt, or a capability
  // granted to the core file while the client keeps running.
  platform::TunRightsWay tun_rights_way = platform::TunRightsWay::RelaunchElevated;
  std::function<bool()> relaunch_as_admin;
  // Blocks until the grant ended (or the stop was requested); runs on a worker thread of App's.
  std::function<platform::GrantResult(const std::filesystem::path& core, std::stop_token stop)> grant_tun_capability;
  std::function<std::string(const std::filesystem::path& core)> manual_grant_command;
};

// The operations of the system the client runs on.
SystemOperations ThisSystemOperations();

// Fills every missing operation of ops with this system's.
SystemOperations CompletedWithThisSystem(SystemOperations ops);

}  // namespace velmora
