// The XDG desktop entry pieces the autostart entry is made of: the Exec line with its quoting
// rules, and reading the keys that switch an entry off.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::platform {

// The value of an Exec key that starts program with one argument, as the Desktop Entry rules
// want it: the program quoted (", `, $ and \ escaped inside the quotes), % doubled, and the
// whole value escaped as a string value (\ as \\, line breaks and tabs as \n, \r, \t). GLib
// looks for the program under its path before it undoubles %, and refuses the entry when that
// path is not there: a program whose path holds a % is therefore started through /usr/bin/env.
std::string DesktopExecValue(const std::filesystem::path& program, std::string_view argument);

// The value of an Exec key that runs words[0] with the other words as its arguments, each word
// quoted as DesktopExecValue quotes the program (through /usr/bin/env as there).
std::string DesktopExecLine(const std::vector<std::string>& words);

// The words an Exec value starts, as a desktop reads it: the string value's escapes undone, then
// the line split at blanks outside double quotes (inside them \ escapes the next character), %%
// read as %. Empty when a quote is left open.
std::vector<std::string> DesktopExecWords(std::string_view exec_value);

// The program an Exec value starts (its first word, or the one /usr/bin/env starts); empty when
// the value cannot be read.
std::filesystem::path DesktopExecProgram(std::string_view exec_value);

// The program an autostart entry should start, from what /proc/self/exe reads: a binary replaced
// under the running process (as a package upgrade does) reads "PATH (deleted)", and PATH is where
// the installed program now is. Empty when no regular file is there.
std::filesystem::path InstalledProgram(const std::filesystem::path& running);

// The whole logon restore entry that runs these words (platform/logon_restore.h).
std::string ProxyRestoreEntryText(const std::vector<std::string>& words);

// The whole autostart entry for program, started with "--autostart".
std::string AutostartEntryText(const std::filesystem::path& program);

// True unless the [Desktop Entry] group says Hidden=true or X-GNOME-Autostart-enabled=false.
bool DesktopEntryEnabled(std::string_view text);

// The raw value of key in the [Desktop Entry] group, or nothing.
std::string DesktopEntryValue(std::string_view text, std::string_view key);

}  // namespace velmora::platform
