// This system's autostart and TUN rights operations, as App calls them.
#include "app/system_operations.h"

#include "core/local_ports.h"
#include "platform/autostart.h"

namespace velmora {

SystemOperations ThisSystemOperations() {
  SystemOperations ops;
  ops.is_autostart_enabled = [] { return platform::IsAutostartEnabled(); };
  ops.set_autostart = [](bool enable) { return platform::SetAutostart(enable); };
  ops.is_running_as_admin = [](const std::filesystem::path& core) { return IsRunningAsAdmin(core); };
  ops.tun_rights_way = platform::HowTunRightsAreObtained();
  ops.relaunch_as_admin = [] { return platform::RelaunchAsAdmin(); };
  ops.grant_tun_capability = [](const std::filesystem::path& core, std::stop_token stop) {
    return platform::GrantTunCapability(core, stop);
  };
  ops.manual_grant_command = [](const std::filesystem::path& core) { return platform::ManualGrantCommand(core); };
  return ops;
}

SystemOperations CompletedWithThisSystem(SystemOperations ops) {
  const SystemOperations system = ThisSystemOperations();
  // The way belongs to the operations that were given: a test that fakes the relaunch or the
  // grant says which one it fakes; otherwise this system's way holds.
  if (!ops.relaunch_as_admin && !ops.grant_tun_capability) ops.tun_rights_way = system.tun_rights_way;
  if (!ops.is_autostart_enabled) ops.is_autostart_enabled = system.is_autostart_enabled;
  if (!ops.set_autostart) ops.set_autostart = system.set_autostart;
  if (!ops.is_running_as_admin) ops.is_running_as_admin = system.is_running_as_admin;
  if (!ops.relaunch_as_admin) ops.relaunch_as_admin = system.relaunch_as_admin;
  if (!ops.grant_tun_capability) ops.grant_tun_capability = system.grant_tun_capability;
  if (!ops.manual_grant_command) ops.manual_grant_command = system.manual_grant_command;
  return ops;
}

}  // namespace velmora
