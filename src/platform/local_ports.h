// Local TCP port checks on 127.0.0.1 (exclusive bind tests, a timed connect) and the check for
// the rights a TUN tunnel needs.
#pragma once
#include <filesystem>

namespace velmora::platform {

// Binds an IPv4 TCP socket to 127.0.0.1:port the way the core's listener will and closes it;
// true when the bind succeeded. Windows: SO_EXCLUSIVEADDRUSE, so any other socket on the port
// counts. Linux: SO_REUSEADDR, as the core's listener sets it, so connections of a tunnel that
// just ended (TIME_WAIT) do not count while a live listener or bound socket does.
bool TryBindLocal(int port);
// Binds 127.0.0.1:0 and returns the port the system chose (0 when the bind fails).
int BindEphemeralLocal();
// Non-blocking connect to 127.0.0.1:port, waiting up to timeout_ms; true when it was accepted.
bool CanConnectLocal(int port, int timeout_ms);
// Windows: the process token is a member of the built-in Administrators group. Linux: the
// effective user is root, or core_executable carries cap_net_admin (what TUN needs there).
bool IsRunningAsAdmin(const std::filesystem::path& core_executable);
// Linux: the file carries cap_net_admin as permitted and effective (what setcap ...+ep gives),
// so the core it starts may open a TUN device without root. Windows: always false.
bool CoreCarriesTunCapability(const std::filesystem::path& core_executable);

}  // namespace velmora::platform
