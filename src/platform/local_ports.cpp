// The local port checks of both systems over the socket calls of platform/tcp_socket_os.h: a
// bind under the core's address-reuse rule, and a timed loopback connect.
#include "platform/local_ports.h"

#include "platform/tcp_socket.h"
#include "platform/tcp_socket_os.h"

namespace velmora::platform {
namespace {

// Binds 127.0.0.1:port as the core's listener will and closes at once: the bound port, or -1.
int BindOnce(int port) {
  SocketAddress address;
  if (!socket_os::Start() || !LoopbackAddress("127.0.0.1", port, address)) return -1;
  intptr_t s = socket_os::Open(kFamilyIpv4);
  if (s == socket_os::kNoSocket) return -1;
  int bound = -1;
  if (!socket_os::Bind(s, address, bound)) bound = -1;
  socket_os::Close(s);
  return bound;
}

}  // namespace

bool TryBindLocal(int port) { return port > 0 && port < 65536 && BindOnce(port) == port; }

int BindEphemeralLocal() {
  int port = BindOnce(0);
  return port > 0 ? port : 0;
}

bool CanConnectLocal(int port, int timeout_ms) {
  TcpStream probe;
  return probe.ConnectLoopback(port, timeout_ms);
}

}  // namespace velmora::platform
