// TCP sockets on Linux: getaddrinfo, non-blocking connect with poll, blocking streams with
// poll-bounded reads, and loopback listeners.
#include "platform/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace velmora::platform {
namespace {

int ToFd(intptr_t handle) { return static_cast<int>(handle); }

void FillFamily(SocketAddress& out) {
  sockaddr_storage storage{};
  std::memcpy(&storage, out.bytes, sizeof(storage) < sizeof(out.bytes) ? sizeof(storage) : sizeof(out.bytes));
  out.family = storage.ss_family == AF_INET6 ? kFamilyIpv6 : kFamilyIpv4;
}

// poll for one event, restarting after signals, within the time left.
bool WaitFor(int fd, short events, int timeout_ms, short* revents = nullptr) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left < 0) left = 0;
    pollfd p{fd, events, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r > 0) {
      if (revents) *revents = p.revents;
      return true;
    }
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Connects fd to address within timeout_ms; fd is left blocking again.
bool ConnectWithin(int fd, const sockaddr* addr, socklen_t len, int timeout_ms) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
  int r = connect(fd, addr, len);
  bool ok = r == 0;
  if (!ok && errno == EINPROGRESS) {
    short revents = 0;
    if (WaitFor(fd, POLLOUT, timeout_ms, &revents) && (revents & POLLOUT)) {
      int err = 0;
      socklen_t err_len = sizeof(err);
      ok = getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &err_len) == 0 && err == 0;
    }
  }
  fcntl(fd, F_SETFL, flags);
  return ok;
}

}  // namespace

bool ResolveAddress(const std::string& host, int port, SocketAddress& out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0 || list == nullptr) return false;
  const addrinfo* pick = list;
  for (const addrinfo* a = list; a; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      pick = a;
      break;
    }
  }
  bool ok = pick->ai_addrlen <= sizeof(out.bytes);
  if (ok) {
    out = SocketAddress{};
    std::memcpy(out.bytes, pick->ai_addr, pick->ai_addrlen);
    out.length = static_cast<int>(pick->ai_addrlen);
    FillFamily(out);
  }
  freeaddrinfo(list);
  return ok;
}

ResolveOutcome ResolveAll(const std::string& host, int port, std::vector<SocketAddress>& out) {
  out.clear();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  int r = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (r == EAI_AGAIN) return ResolveOutcome::kTimeOut;
#ifdef EAI_NODATA
  if (r == EAI_NODATA) return ResolveOutcome::kNoAddress;
#endif
#ifdef EAI_ADDRFAMILY
  if (r == EAI_ADDRFAMILY) return ResolveOutcome::kNoAddress;
#endif
  if (r != 0) return ResolveOutcome::kNotFound;
  for (const addrinfo* a = list; a; a = a->ai_next) {
    if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) || a->ai_addrlen > sizeof(SocketAddress::bytes)) continue;
    SocketAddress one;
    std::memcpy(one.bytes, a->ai_addr, a->ai_addrlen);
    one.length = static_cast<int>(a->ai_addrlen);
    FillFamily(one);
    out.push_back(one);
  }
  freeaddrinfo(list);
  return out.empty() ? ResolveOutcome::kNoAddress : ResolveOutcome::kFound;
}

std::string AddressText(const SocketAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.family == kFamilyIpv6) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, address.bytes, sizeof(in6));
    inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof(text));
  } else if (address.family == kFamilyIpv4) {
    sockaddr_in in{};
    std::memcpy(&in, address.bytes, sizeof(in));
    inet_ntop(AF_INET, &in.sin_addr, text, sizeof(text));
  }
  return text;
}

ConnectOutcome ConnectTo(const SocketAddress& address, int timeout_ms, bool (*should_stop)(void*), void* context,
                         TcpStream& stream, double& elapsed_ms) {
  stream.Close();
  elapsed_ms = 0;
  if (address.length <= 0) return ConnectOutcome::kFailed;
  int fd = socket(address.family == kFamilyIpv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return ConnectOutcome::kFailed;
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    close(fd);
    return ConnectOutcome::kFailed;
  }
  auto start = std::chrono::steady_clock::now();
  auto deadline = start + std::chrono::milliseconds(timeout_ms);
  int err = 0;
  if (connect(fd, reinterpret_cast<const sockaddr*>(address.bytes), static_cast<socklen_t>(address.length)) != 0) {
    err = errno;
    if (err == EINPROGRESS) {
      err = ETIMEDOUT;
      while (!(should_stop && should_stop(context))) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        short revents = 0;
        if (WaitFor(fd, POLLOUT, static_cast<int>(left < 100 ? left : 100), &revents)) {
          socklen_t err_len = sizeof(err);
          if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &err_len) != 0) err = EIO;
          break;
        }
      }
    }
  }
  elapsed_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (err != 0) {
    close(fd);
    if (err == ECONNREFUSED) return ConnectOutcome::kRefused;
    if (err == ECONNRESET) return ConnectOutcome::kReset;
    if (err == ETIMEDOUT || err == EHOSTUNREACH || err == ENETUNREACH) return ConnectOutcome::kTimeOut;
    return ConnectOutcome::kFailed;
  }
  fcntl(fd, F_SETFL, flags);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  stream = TcpStream(fd);
  return ConnectOutcome::kConnected;
}

bool LoopbackAddress(const std::string& ipv4_text, int port, SocketAddress& out) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, ipv4_text.c_str(), &in.sin_addr) != 1) return false;
  out = SocketAddress{};
  std::memcpy(out.bytes, &in, sizeof(in));
  out.length = sizeof(in);
  out.family = kFamilyIpv4;
  return true;
}

double TimedConnect(const SocketAddress& address, int timeout_ms) {
  if (address.length <= 0) return -1;
  int fd = socket(address.family == kFamilyIpv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return -1;
  auto start = std::chrono::steady_clock::now();
  bool ok = ConnectWithin(fd, reinterpret_cast<const sockaddr*>(address.bytes), static_cast<socklen_t>(address.length),
                          timeout_ms);
  auto end = std::chrono::steady_clock::now();
  close(fd);
  if (!ok) return -1;
  return std::chrono::duration<double, std::milli>(end - start).count();
}

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

bool TcpStream::ConnectLoopback(int port, int timeout_ms) {
  Close();
  SocketAddress address;
  if (!LoopbackAddress("127.0.0.1", port, address)) return false;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return false;
  if (!ConnectWithin(fd, reinterpret_cast<const sockaddr*>(address.bytes), static_cast<socklen_t>(address.length),
                     timeout_ms)) {
    close(fd);
    return false;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  handle_ = fd;
  return true;
}

long TcpStream::Receive(char* buffer, size_t size, int timeout_ms) {
  if (!Valid()) return -1;
  short revents = 0;
  if (!WaitFor(ToFd(handle_), POLLIN, timeout_ms, &revents)) return -1;
  for (;;) {
    ssize_t n = recv(ToFd(handle_), buffer, size, 0);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) return -1;
  }
}

bool TcpStream::SendAll(std::string_view bytes) {
  if (!Valid()) return false;
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(ToFd(handle_), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  return true;
}

void TcpStream::ShutdownSend() {
  if (Valid()) shutdown(ToFd(handle_), SHUT_WR);
}

long TcpStream::ReceiveOrReset(char* buffer, size_t size, int timeout_ms) {
  if (!Valid()) return -1;
  short revents = 0;
  if (!WaitFor(ToFd(handle_), POLLIN, timeout_ms, &revents)) return -1;
  for (;;) {
    ssize_t n = recv(ToFd(handle_), buffer, size, 0);
    if (n >= 0) return static_cast<long>(n);
    if (errno == ECONNRESET) return -2;
    if (errno != EINTR) return -1;
  }
}

void TcpStream::Reset() {
  if (!Valid()) return;
  linger hard{1, 0};
  setsockopt(ToFd(handle_), SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
  Close();
}

void TcpStream::Close() {
  if (Valid()) {
    close(ToFd(handle_));
    handle_ = -1;
  }
}

bool TcpListener::Listen(int port, const std::string& ipv4) {
  Close();
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return false;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, ipv4.c_str(), &in.sin_addr) != 1) {
    close(fd);
    return false;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof(in)) != 0 || listen(fd, 64) != 0) {
    close(fd);
    return false;
  }
  socklen_t len = sizeof(in);
  getsockname(fd, reinterpret_cast<sockaddr*>(&in), &len);
  port_ = ntohs(in.sin_port);
  handle_ = fd;
  return true;
}

TcpStream TcpListener::Accept(int timeout_ms) {
  if (handle_ == -1) return TcpStream();
  short revents = 0;
  if (!WaitFor(ToFd(handle_), POLLIN, timeout_ms, &revents)) return TcpStream();
  int fd = accept4(ToFd(handle_), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return TcpStream();
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return TcpStream(fd);
}

void TcpListener::Close() {
  if (handle_ != -1) {
    close(ToFd(handle_));
    handle_ = -1;
  }
}

}  // namespace velmora::platform
