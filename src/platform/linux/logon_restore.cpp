// The logon restore entry on Linux: VelmoraVPN-restore.desktop in the XDG autostart folder, which
// desktops run once at login; it names velmora-cli beside the running executable.
#include "platform/logon_restore.h"

#include <system_error>

#include "platform/autostart.h"
#include "platform/file_io.h"
#include "platform/linux/desktop_entry.h"
#include "platform/paths.h"

namespace velmora::platform {
namespace {

// Writes, checks and deletes one desktop entry whose Exec line carries a command to run at login.
// Each operation gets its target from EntryPath and gives up early when that is empty. Registering
// compares the full text with what is on disk, while removal parses the Exec line again to learn
// which data directory the entry serves, so the writing and parsing halves must agree on the
// format.
constexpr size_t kMaxEntryBytes = 64u << 10;

// Without the empty check the result would be a bare file name, relative to the working directory.
std::filesystem::path EntryPath() {
  const std::filesystem::path autostart = AutostartEntryPath();
  if (autostart.empty()) return {};
  return autostart.parent_path() / (std::string(kProxyRestoreEntryName) + ".desktop");
}

}  // namespace

std::string ProxyRestoreEntryText(const std::vector<std::string>& words) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Velmora VPN: system proxy check\n"
         "Comment=Puts your system proxy settings back if Velmora VPN could not do it before the computer went off\n"
         "Exec=" + DesktopExecLine(words) + "\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool RegisterProxyRestoreAtLogon(const std::filesystem::path& data_dir) {
  const std::filesystem::path entry = EntryPath();
  const std::filesystem::path cli = ExecutableDir() / "velmora-cli";
  std::error_code ec;
  // An entry naming a missing velmora-cli would start nothing at login, so none is written.
  if (entry.empty() || ExecutableDir().empty() || !std::filesystem::is_regular_file(cli, ec)) return false;
  const std::string text = ProxyRestoreEntryText(ProxyRestoreWords(cli, std::filesystem::absolute(data_dir, ec)));
  // The same entry is written at every connect: the disk is touched only when it changes.
  std::string present;
  if (ReadRegularFile(entry, kMaxEntryBytes, present, nullptr) == ReadStatus::Ok && present == text) return true;
  std::filesystem::create_directories(entry.parent_path(), ec);
  return WriteFileDurably(entry, text);
}

bool RemoveProxyRestoreAtLogon(const std::filesystem::path& data_dir) {
  const std::filesystem::path entry = EntryPath();
  if (entry.empty()) return true;
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link still counts as present and is
  // removed.
  if (!std::filesystem::exists(std::filesystem::symlink_status(entry, ec))) return true;
  const std::filesystem::path named = ProxyRestoreDataDir(ProxyRestoreAtLogonCommand());
  // An entry serving another data directory is left alone, and that counts as success. Normalizing
  // makes /a/./b equal to /a/b.
  if (!named.empty() && named.lexically_normal() != std::filesystem::absolute(data_dir, ec).lexically_normal()) {
    return true;
  }
  std::filesystem::remove(entry, ec);
  // ec decides because remove also returns false when the file is already gone.
  return !ec;
}

std::vector<std::string> ProxyRestoreAtLogonCommand() {
  const std::filesystem::path entry = EntryPath();
  std::string text;
  if (entry.empty() || ReadRegularFile(entry, kMaxEntryBytes, text, nullptr) != ReadStatus::Ok) return {};
  return DesktopExecWords(DesktopEntryValue(text, "Exec"));
}

}  // namespace velmora::platform
