// The Administrators group membership test (the port checks are portable:
// platform/local_ports.cpp).
#include "platform/local_ports.h"

#include <windows.h>

namespace velmora::platform {

// Builds the Administrators group's SID, tests the caller's token against it and frees it; a
// failure of either call reads as not an admin.
bool IsRunningAsAdmin(const std::filesystem::path&) {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                0, &admins)) {
    return false;
  }
  BOOL member = FALSE;
  // A null token means the caller's own; a deny-only group, as before UAC elevation, does not
  // count.
  bool ok = CheckTokenMembership(nullptr, admins, &member) && member;
  FreeSid(admins);
  return ok;
}

bool CoreCarriesTunCapability(const std::filesystem::path&) { return false; }

}  // namespace velmora::platform
