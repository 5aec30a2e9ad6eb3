// Executable and data directory on Linux: /proc/self/exe and the XDG base directory rules.
#include "platform/paths.h"

#include <cstdlib>
#include <system_error>

namespace velmora::platform {

std::filesystem::path ExecutableDir() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
}

std::filesystem::path UserDataDir(const std::filesystem::path& exe_dir) {
  // The XDG rules ignore a relative XDG_CONFIG_HOME.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / "VelmoraVPN";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::filesystem::path(home) / ".config" / "VelmoraVPN";
  return exe_dir / "VelmoraVPN";
}

std::string ReleaseSystemName() {
#if defined(__aarch64__)
  return "linux-arm64";
#else
  return "linux-x64";
#endif
}

}  // namespace velmora::platform
