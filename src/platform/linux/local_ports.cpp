// Local port checks with BSD sockets, and root / cap_net_admin detection with libcap.
#include "platform/local_ports.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/capability.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace velmora::platform {
namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Binds as the core's own listener will (Go's listeners set SO_REUSEADDR): connections of an
// earlier tunnel still in TIME_WAIT do not hold the port, a live listener does.
int BindOnce(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in a = Loopback(port);
  int result = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) {
    socklen_t len = sizeof(a);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) result = ntohs(a.sin_port);
  }
  ::close(fd);
  return result;
}

}  // namespace

bool TryBindLocal(int port) { return port > 0 && port < 65536 && BindOnce(port) == port; }

int BindEphemeralLocal() {
  int port = BindOnce(0);
  return port > 0 ? port : 0;
}

bool CanConnectLocal(int port, int timeout_ms) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_in a = Loopback(port);
  bool ok = false;
  int r = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  if (r == 0) {
    ok = true;
  } else if (errno == EINPROGRESS && fd < FD_SETSIZE) {
    fd_set wr, ex;
    FD_ZERO(&wr);
    FD_ZERO(&ex);
    FD_SET(fd, &wr);
    FD_SET(fd, &ex);
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    if (::select(fd + 1, nullptr, &wr, &ex, &tv) > 0 && FD_ISSET(fd, &wr)) {
      // Linux reports a refused connect as writable too; the pending error tells them apart.
      int err = 0;
      socklen_t len = sizeof(err);
      ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
  }
  ::close(fd);
  return ok;
}

bool CoreCarriesTunCapability(const std::filesystem::path& core_executable) {
  if (core_executable.empty()) return false;
  cap_t caps = cap_get_file(core_executable.c_str());
  if (!caps) return false;
  cap_flag_value_t permitted = CAP_CLEAR, effective = CAP_CLEAR;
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
