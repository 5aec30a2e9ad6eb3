// TUN rights on Windows: the client restarts itself elevated through the shell's "runas" verb;
// the new copy waits for this one to end ("--relaunch").
#include "platform/tun_rights.h"

#include <windows.h>
#include <shellapi.h>

namespace velmora::platform {

TunRightsWay HowTunRightsAreObtained() { return TunRightsWay::RelaunchElevated; }

bool RelaunchAsAdmin() {
  wchar_t exe[520] = {};
  const DWORD length = GetModuleFileNameW(nullptr, exe, 520);
  if (length == 0 || length >= 520) return false;
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof(info);
  info.fMask = 0;
  info.lpVerb = L"runas";
  info.lpFile = exe;
  info.lpParameters = L"--relaunch";
  info.nShow = SW_SHOWNORMAL;
  return ShellExecuteExW(&info) != FALSE;
}

GrantResult GrantTunCapability(const std::filesystem::path& core, std::stop_token) {
  GrantResult result;
  result.outcome = GrantOutcome::Unsupported;
  result.core = core;
  return result;
}

std::string ManualGrantCommand(const std::filesystem::path&) { return {}; }

}  // namespace velmora::platform
