// The local port and privilege functions the manager, the latency probes and the settings
// screen use: a free port search from a start port, single bind tests, a timed connect.
#pragma once
#include <filesystem>

namespace velmora {

inline constexpr int kPortSearchCount = 30;

// The first of the 30 ports from `start` upward (skipping `excluded`) that binds on 127.0.0.1;
// when none does, a port the system chooses; 0 when even that fails.
int FindFreeLocalPort(int start, int excluded);
bool IsLocalPortFree(int port);
// Something accepts TCP connections on 127.0.0.1:port within timeout_ms.
bool CanConnectLocal(int port, int timeout_ms);
// Rights for a TUN tunnel. The core path matters on Linux, where a core carrying cap_net_admin
// can open TUN without root.
bool IsRunningAsAdmin(const std::filesystem::path& core_path = {});

}  // namespace velmora
