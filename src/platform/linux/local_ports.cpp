// Root / cap_net_admin detection with libcap (the port checks are portable: platform/local_ports.cpp).
#include "platform/local_ports.h"

#include <sys/capability.h>
#include <unistd.h>

namespace velmora::platform {

// Decides whether the core can manage network interfaces, either because this process runs as root
// or because the core's file carries CAP_NET_ADMIN. An empty path, or a file whose capabilities
// cannot be read, counts as no.
bool CoreCarriesTunCapability(const std::filesystem::path& core_executable) {
  if (core_executable.empty()) return false;
  cap_t caps = cap_get_file(core_executable.c_str());
  if (!caps) return false;
  cap_flag_value_t permitted = CAP_CLEAR, effective = CAP_CLEAR;
  // Permitted alone is not enough: without the effective flag the program would start with the
  // capability switched off.
  const bool has = cap_get_flag(caps, CAP_NET_ADMIN, CAP_PERMITTED, &permitted) == 0 &&
                   cap_get_flag(caps, CAP_NET_ADMIN, CAP_EFFECTIVE, &effective) == 0 && permitted == CAP_SET &&
                   effective == CAP_SET;
  cap_free(caps);
  return has;
}

bool IsRunningAsAdmin(const std::filesystem::path& core_executable) {
  return ::geteuid() == 0 || CoreCarriesTunCapability(core_executable);
}

}  // namespace velmora::platform
