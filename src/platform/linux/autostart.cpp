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

std::filesystem::path RunningExecutable() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec);
}

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string DesktopExecValue(const std::filesystem::path& program, std::string_view argument) {
  std::string quoted = "\"";
  for (const char c : program.string()) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  if (!argument.empty()) {
    quoted += ' ';
    quoted += argument;
  }
  std::string value;
  for (const char c : quoted) {
    switch (c) {
      case '%': value += "%%"; break;
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\r': value += "\\r"; break;
      case '\t': value += "\\t"; break;
      default: value += c;
    }
  }
  return value;
}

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

bool DesktopEntryEnabled(std::string_view text) {
  bool in_entry = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = TrimSpaces(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = TrimSpaces(line.substr(0, eq));
    const std::string_view value = TrimSpaces(line.substr(eq + 1));
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  return true;
}

std::filesystem::path AutostartEntryPath() {
  // The XDG rules ignore a relative XDG_CONFIG_HOME.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / "autostart" / kEntryName;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::filesystem::path(home) / ".config" / "autostart" / kEntryName;
  return {};
}

bool IsAutostartEnabled() {
  const std::filesystem::path entry = AutostartEntryPath();
  if (entry.empty()) return false;
  std::ifstream in(entry, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  return DesktopEntryEnabled(text.str());
}

AutostartChange SetAutostart(bool enable) {
  const std::filesystem::path entry = AutostartEntryPath();
  if (entry.empty()) return AutostartChange::kFailed;
  std::error_code ec;
  if (!enable) {
    std::filesystem::remove(entry, ec);
    return ec ? AutostartChange::kFailed : AutostartChange::kDone;
  }
  const std::filesystem::path program = RunningExecutable();
  if (program.empty()) return AutostartChange::kFailed;
  return WriteFileDurably(entry, AutostartEntryText(program)) ? AutostartChange::kDone : AutostartChange::kFailed;
}

}  // namespace velmora::platform
