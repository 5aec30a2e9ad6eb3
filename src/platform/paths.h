// Where the client lives on this system: the directory of the running executable and the
// per-user data directory ("VelmoraVPN" in the roaming application data / XDG config folder).
#pragma once
#include <filesystem>

namespace velmora::platform {

// Directory part of the running executable's full path; empty when it cannot be read.
std::filesystem::path ExecutableDir();

// The per-user data directory, not created here. Windows: the roaming application-data folder
// + "VelmoraVPN", or exe_dir + "VelmoraVPN" when that folder cannot be obtained. Linux:
// $XDG_CONFIG_HOME/VelmoraVPN when the variable holds an absolute path, else
// $HOME/.config/VelmoraVPN, else exe_dir/VelmoraVPN.
std::filesystem::path UserDataDir(const std::filesystem::path& exe_dir);

}  // namespace velmora::platform
