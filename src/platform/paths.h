// Where the client lives on this system: the directory of the running executable and the
// per-user data directory ("VelmoraVPN" in the roaming application data / XDG config folder).
#pragma once
#include <filesystem>
#include <string>

namespace velmora::platform {

// Directory part of the running executable's full path; empty when it cannot be read.
std::filesystem::path ExecutableDir();

// The per-user data directory, not created here. Windows: the roaming application-data folder
// + "VelmoraVPN", or exe_dir + "VelmoraVPN" when that folder cannot be obtained. Linux:
// $XDG_CONFIG_HOME/VelmoraVPN when the variable holds an absolute path, else
// $HOME/.config/VelmoraVPN, else exe_dir/VelmoraVPN.
std::filesystem::path UserDataDir(const std::filesystem::path& exe_dir);

// Where an installed system keeps a core the user did not put beside the client. Linux: the
// first absolute directory of PATH holding an executable `name` (relative entries never count).
// Windows: always empty; the core is not looked for on PATH there.
std::filesystem::path CoreOnSearchPath(const std::string& name);
// Whether this system looks for the core on PATH at all (Linux yes, Windows no).
bool CoreSearchesSystemPath();

// The system and processor a downloaded core must be built for, as the update manifest names
// them: "linux-x64", "linux-arm64", "windows-x64".
std::string ReleaseSystemName();

}  // namespace velmora::platform
