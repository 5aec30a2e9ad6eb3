// A one-shot entry of the current user's logon that runs "velmora-cli proxy restore --if-stale
// --data-dir DIR" while a proxy of ours is in force, so that a run which never restored the user's
// settings (a crash, a power cut, a forced reboot) is made good at the next logon even when the
// client is not started again. Windows: the Run value "VelmoraVPN-restore" of the current user;
// Linux: the XDG autostart entry VelmoraVPN-restore.desktop beside the client's own. Neither is
// the client's autostart (that one starts the client and has rules of its own).
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::platform {

inline constexpr const char kProxyRestoreEntryName[] = "VelmoraVPN-restore";

// Writes the entry for the velmora-cli beside the running executable. False when there is no
// velmora-cli there or the entry cannot be written.
bool RegisterProxyRestoreAtLogon(const std::filesystem::path& data_dir);

// Removes the entry when it restores data_dir (or cannot be read); an entry another data
// directory's client registered stays. True when no entry for data_dir is left.
bool RemoveProxyRestoreAtLogon(const std::filesystem::path& data_dir);

// The words the entry runs, split as the system splits them (program first); empty when there
// is no entry.
std::vector<std::string> ProxyRestoreAtLogonCommand();

// The entry's words for a velmora-cli and a data directory (program first).
std::vector<std::string> ProxyRestoreWords(const std::filesystem::path& cli, const std::filesystem::path& data_dir);

// The data directory an entry's words name, or empty.
std::filesystem::path ProxyRestoreDataDir(const std::vector<std::string>& words);

}  // namespace velmora::platform
