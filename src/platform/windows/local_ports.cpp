// Local port checks with Winsock (exclusive binds, a select-bounded connect) and the
// Administrators group membership test.
#include "platform/local_ports.h"
#include "platform/tcp_socket_os.h"
#include "platform/windows/socket_handle.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

namespace velmora::platform {
namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<u_short>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

int BindOnce(int port) {
  if (!socket_os::Start()) return -1;
  SOCKET s = OpenPrivateSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return -1;
  BOOL on = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof(on));
  sockaddr_in a = Loopback(port);
  int result = -1;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) {
    int len = sizeof(a);
    if (getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) result = ntohs(a.sin_port);
  }
  closesocket(s);
  return result;
}

}  // namespace

bool TryBindLocal(int port) { return port > 0 && port < 65536 && BindOnce(port) == port; }

int BindEphemeralLocal() {
  int port = BindOnce(0);
  return port > 0 ? port : 0;
}

bool CanConnectLocal(int port, int timeout_ms) {
  if (!socket_os::Start()) return false;
  SOCKET s = OpenPrivateSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;
  u_long nonblocking = 1;
  ioctlsocket(s, FIONBIO, &nonblocking);
  sockaddr_in a = Loopback(port);
  bool ok = false;
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) {
    ok = true;
  } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
    fd_set wr, ex;
    FD_ZERO(&wr);
    FD_ZERO(&ex);
    FD_SET(s, &wr);
    FD_SET(s, &ex);
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    // A refused connect shows in the exception set, an accepted one in the write set. Wine may
    // flag a refused connect in both, so the pending error has the last word.
    if (select(0, nullptr, &wr, &ex, &tv) > 0 && FD_ISSET(s, &wr) && !FD_ISSET(s, &ex)) {
      int err = 0;
      int len = sizeof(err);
      ok = getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) == 0 && err == 0;
    }
  }
  closesocket(s);
  return ok;
}

bool IsRunningAsAdmin(const std::filesystem::path&) {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                0, &admins)) {
    return false;
  }
  BOOL member = FALSE;
  bool ok = CheckTokenMembership(nullptr, admins, &member) && member;
  FreeSid(admins);
  return ok;
}

bool CoreCarriesTunCapability(const std::filesystem::path&) { return false; }

}  // namespace velmora::platform
