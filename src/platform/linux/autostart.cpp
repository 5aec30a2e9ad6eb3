// Autostart on Linux: the XDG autostart entry VelmoraVPN.desktop, which desktops start at login.
#include "platform/autostart.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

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
  const bool through_env = program.string().find('%') != std::string::npos;
  std::string quoted = through_env ? "/usr/bin/env \"" : "\"";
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

std::filesystem::path DesktopExecProgram(std::string_view exec_value) {
  // The string value's escapes first, then the quoting of the command line, then the % codes.
  std::string line;
  for (size_t i = 0; i < exec_value.size(); ++i) {
    const char c = exec_value[i];
    if (c != '\\' || i + 1 == exec_value.size()) {
      line += c;
      continue;
    }
    const char next = exec_value[++i];
    line += next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next == 's' ? ' ' : next;
  }
  std::vector<std::string> args(1);
  bool quoted = false, started = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < line.size()) {
        args.back() += line[++i];
      } else {
        args.back() += c;
      }
    } else if (c == '"') {
      quoted = started = true;
    } else if (c == ' ') {
      if (started) args.emplace_back(), started = false;
    } else {
      args.back() += c;
      started = true;
    }
  }
  if (quoted) return {};
  if (!args.empty() && args.front() == "/usr/bin/env" && args.size() > 1) args.erase(args.begin());
  std::string program;
  const std::string& first = args.front();
  for (size_t i = 0; i < first.size(); ++i) {
    program += first[i];
    if (first[i] == '%' && i + 1 < first.size() && first[i + 1] == '%') ++i;
  }
  return program;
}

std::filesystem::path InstalledProgram(const std::filesystem::path& running) {
  constexpr std::string_view kDeleted = " (deleted)";
  std::string text = running.string();
  if (text.size() > kDeleted.size() && text.compare(text.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    text.resize(text.size() - kDeleted.size());
  }
  std::error_code ec;
  if (text.empty() || !std::filesystem::is_regular_file(text, ec)) return {};
  return text;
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

namespace {

// Calls visit(key, value) for each key of the [Desktop Entry] group until it returns false.
template <typename Visit>
void ForEachEntryKey(std::string_view text, Visit visit) {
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
    if (!visit(TrimSpaces(line.substr(0, eq)), TrimSpaces(line.substr(eq + 1)))) return;
  }
}

}  // namespace

bool DesktopEntryEnabled(std::string_view text) {
  bool enabled = true;
  ForEachEntryKey(text, [&](std::string_view key, std::string_view value) {
    if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false")) {
      enabled = false;
    }
    return enabled;
  });
  return enabled;
}

std::string DesktopEntryValue(std::string_view text, std::string_view wanted) {
  std::string found;
  ForEachEntryKey(text, [&](std::string_view key, std::string_view value) {
    if (key != wanted) return true;
    found = value;
    return false;
  });
  return found;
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
  if (!DesktopEntryEnabled(text.str())) return false;
  // An entry whose program is gone (moved, or an old path) starts nothing at login.
  const std::filesystem::path program = DesktopExecProgram(DesktopEntryValue(text.str(), "Exec"));
  std::error_code ec;
  return !program.empty() && std::filesystem::is_regular_file(program, ec);
}

AutostartChange SetAutostart(bool enable) {
  const std::filesystem::path entry = AutostartEntryPath();
  if (entry.empty()) return AutostartChange::kFailed;
  std::error_code ec;
  if (!enable) {
    std::filesystem::remove(entry, ec);
    return ec ? AutostartChange::kFailed : AutostartChange::kDone;
  }
  const std::filesystem::path program = InstalledProgram(RunningExecutable());
  if (program.empty()) return AutostartChange::kFailed;
  return WriteFileDurably(entry, AutostartEntryText(program)) ? AutostartChange::kDone : AutostartChange::kFailed;
}

}  // namespace velmora::platform
