// Executable and data directory on Windows: GetModuleFileNameW and the roaming
// application-data known folder.
#include "platform/paths.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace velmora::platform {

// Asks Windows for the executable's own directory and for the user's data directory, and returns
// fixed answers for the core search and the release name. An empty path stands for failure in
// ExecutableDir, while UserDataDir falls back to a folder under exe_dir.
std::filesystem::path ExecutableDir() {
  wchar_t buffer[520] = {};
  const DWORD length = GetModuleFileNameW(nullptr, buffer, 520);
  // A path that does not fit is cut and reported as 520, so that length counts as failure too.
  if (length == 0 || length >= 520) return {};
  return std::filesystem::path(std::wstring(buffer, length)).parent_path();
}

std::filesystem::path UserDataDir(const std::filesystem::path& exe_dir) {
  PWSTR folder = nullptr;
  std::filesystem::path result;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder)) && folder != nullptr) {
    result = std::filesystem::path(folder) / L"VelmoraVPN";
  } else {
    result = exe_dir / L"VelmoraVPN";
  }
  // Reached on both branches: the buffer is the caller's to free even after a failure, and null is
  // accepted.
  CoTaskMemFree(folder);
  return result;
}

std::filesystem::path CoreOnSearchPath(const std::string&) { return {}; }

bool CoreSearchesSystemPath() { return false; }

std::string ReleaseSystemName() {
#if defined(__aarch64__)
  return "windows-arm64";
#else
  return "windows-x64";
#endif
}

}  // namespace velmora::platform
