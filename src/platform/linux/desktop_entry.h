// The XDG desktop entry pieces the autostart entry is made of: the Exec line with its quoting
// rules, and reading the keys that switch an entry off.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::platform {

// The value of an Exec key that starts program with one argument, as the Desktop Entry rules
// want it: the program quoted (", `, $ and \ escaped inside the quotes), % doubled, and the
// whole value escaped as a string value (\ as \\, line breaks and tabs as \n, \r, \t).
std::string DesktopExecValue(const std::filesystem::path& program, std::string_view argument);

// The whole autostart entry for program, started with "--autostart".
std::string AutostartEntryText(const std::filesystem::path& program);

// True unless the [Desktop Entry] group says Hidden=true or X-GNOME-Autostart-enabled=false.
bool DesktopEntryEnabled(std::string_view text);

}  // namespace velmora::platform
