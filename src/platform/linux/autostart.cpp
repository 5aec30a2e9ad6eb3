// Autostart on Linux: the XDG autostart entry VelmoraVPN.desktop, which desktops start at login.
#include "platform/autostart.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/file_io.h"
#include "platform/linux/desktop_entry.h"

namespace velmora::platform {
namespace {

constexpr const char kEntryName[] = "VelmoraVPN.desktop";

// The error_code overload does not throw on a failed read; it yields an empty path, which
// InstalledProgram turns into "no program".
std::filesystem::path RunningExecutable() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec);
}

}  // namespace

// Linux adds " (deleted)" to the /proc/self/exe target once the running file has been unlinked, as
// when an upgrade replaces it. Cutting the suffix gives the path where the new file stands:
// "/opt/app (deleted)", 18 characters, loses 10 and becomes "/opt/app".
std::filesystem::path InstalledProgram(const std::filesystem::path& running) {
  constexpr std::string_view kDeleted = " (deleted)";
  std::string text = running.string();
  if (text.size() > kDeleted.size() && text.compare(text.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    text.resize(text.size() - kDeleted.size());
  }
  std::error_code ec;
  // The path must name a regular file now, so SetAutostart fails instead of writing an entry that
  // points at nothing.
  if (text.empty() || !std::filesystem::is_regular_file(text, ec)) return {};
  return text;
}

// The Exec line must stay readable by DesktopExecProgram, because IsAutostartEnabled takes the
// program's path back out of it.
std::string AutostartEntryText(const std::filesystem::path& program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Velmora VPN\n"
         "Comment=Starts Velmora VPN when you log in\n"
         "Exec=" + DesktopExecValue(program, "--autostart") + "\n"
         "Icon=velmora\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::filesystem::path AutostartEntryPath() {
  // The XDG rules ignore a relative XDG_CONFIG_HOME.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / "autostart" / kEntryName;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::filesystem::path(home) / ".config" / "autostart" / kEntryName;
  // An empty path means there is no place for an entry: IsAutostartEnabled then reports false and
  // SetAutostart kFailed.
  return {};
}

bool IsAutostartEnabled() {
  const std::filesystem::path entry = AutostartEntryPath();
  if (entry.empty()) return false;
  std::ifstream in(entry, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  if (!DesktopEntryEnabled(text.str())) return false;
  // An entry whose program is gone (moved, or an old path) starts nothing at login.
  const std::filesystem::path program = DesktopExecProgram(DesktopEntryValue(text.str(), "Exec"));
  std::error_code ec;
  return !program.empty() && std::filesystem::is_regular_file(program, ec);
}

AutostartKind ThisSystemsAutostart() { return AutostartKind::kSessionEntry; }

AutostartChange SetAutostart(bool enable) {
  const std::filesystem::path entry = AutostartEntryPath();
  if (entry.empty()) return AutostartChange::kFailed;
  std::error_code ec;
  if (!enable) {
    // Removing an entry that does not exist sets no error, so switching off twice still gives
    // kDone.
    std::filesystem::remove(entry, ec);
    return ec ? AutostartChange::kFailed : AutostartChange::kDone;
  }
  const std::filesystem::path program = InstalledProgram(RunningExecutable());
  if (program.empty()) return AutostartChange::kFailed;
  // WriteFileDurably also creates a missing autostart directory, and a failed write leaves the
  // previous entry as it was.
  return WriteFileDurably(entry, AutostartEntryText(program)) ? AutostartChange::kDone : AutostartChange::kFailed;
}

}  // namespace velmora::platform
