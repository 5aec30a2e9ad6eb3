// Free local port search over the platform's exclusive bind test.
#include "core/local_ports.h"

#include "platform/local_ports.h"

namespace velmora {

// Tests ports one by one from start and falls back to a port chosen by the system, while the other
// functions pass straight to the platform layer.
int FindFreeLocalPort(int start, int excluded) {
  for (int port = start; port < start + kPortSearchCount; ++port) {
    // An excluded port uses up a try: start 2000 without 2005 tests 29 ports, up to 2029.
    if (port == excluded) continue;
    if (platform::TryBindLocal(port)) return port;
  }
  return platform::BindEphemeralLocal();
}

bool IsLocalPortFree(int port) { return platform::TryBindLocal(port); }

bool CanConnectLocal(int port, int timeout_ms) { return platform::CanConnectLocal(port, timeout_ms); }

bool IsRunningAsAdmin(const std::filesystem::path& core_path) { return platform::IsRunningAsAdmin(core_path); }

}  // namespace velmora
