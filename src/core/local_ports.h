// The local port and privilege functions the manager, the latency probes and the settings
// screen use: the plan of loopback ports the cores listen on, a free port search from a start
// port, single bind tests, a timed connect.
#pragma once
#include <filesystem>

namespace velmora {

inline constexpr int kPortSearchCount = 30;

// Where the client's cores listen on 127.0.0.1: the tunnel's HTTP port is searched from
// tunnel_http (its SOCKS port from the next one), the latency probes cycle through
// probe_first..probe_last and, when all of those are taken, search from probe_fallback.
struct LocalPortPlan {
  int tunnel_http = 10808;
  int probe_first = 21080;
  int probe_last = 22980;
  int probe_fallback = 23000;
};

// A plan may instead be one range of kPortRangeSize ports from a base: the tunnel's search at the
// base, the probes above it. Test harnesses give each test process a range of its own through
// this environment variable, so parallel runs never meet on a port; the client leaves it unset.
inline constexpr char kPortBaseEnvVar[] = "VELMORA_PORT_BASE";
inline constexpr int kPortRangeSize = 400;
inline constexpr int kPortRangeTunnelSpan = 40;  // the tunnel's search: base .. base+39

// The plan of the range that starts at base.
LocalPortPlan PortPlanFromBase(int base);
// The built-in plan, or the range VELMORA_PORT_BASE names (a number from 1024 to 65535 less the
// range; anything else is ignored). Read on every call.
LocalPortPlan CurrentPortPlan();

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
