// TCP sockets on Windows (Winsock 2): getaddrinfo, non-blocking connect with select, blocking
// streams with select-bounded reads, and loopback listeners.
#include "platform/tcp_socket.h"
#include "platform/windows/socket_handle.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstring>

namespace velmora::platform {
namespace {

// Winsock is started once per process and left running until exit.
bool EnsureWinsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

SOCKET ToSocket(intptr_t handle) { return static_cast<SOCKET>(handle); }

timeval ToTimeval(int timeout_ms) {
  if (timeout_ms < 0) timeout_ms = 0;
  timeval tv;
  tv.tv_sec = timeout_ms / 1000;
  tv.tv_usec = (timeout_ms % 1000) * 1000;
  return tv;
}

bool WaitReadable(SOCKET s, int timeout_ms) {
  fd_set reads;
  FD_ZERO(&reads);
  FD_SET(s, &reads);
  timeval tv = ToTimeval(timeout_ms);
  return select(0, &reads, nullptr, nullptr, &tv) > 0 && FD_ISSET(s, &reads);
}

// Non-blocking connect; ready in the write set means connected, the exception set means refused.
bool ConnectWithin(SOCKET s, const sockaddr* addr, int len, int timeout_ms) {
  u_long on = 1;
  if (ioctlsocket(s, FIONBIO, &on) != 0) return false;
  bool ok = false;
  if (connect(s, addr, len) == 0) {
    ok = true;
  } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
    fd_set writes, errors;
    FD_ZERO(&writes);
    FD_ZERO(&errors);
    FD_SET(s, &writes);
    FD_SET(s, &errors);
    timeval tv = ToTimeval(timeout_ms);
    ok = select(0, nullptr, &writes, &errors, &tv) > 0 && FD_ISSET(s, &writes);
  }
  u_long off = 0;
  ioctlsocket(s, FIONBIO, &off);
  return ok;
}

void FillFamily(SocketAddress& out) {
  sockaddr_storage storage{};
  std::memcpy(&storage, out.bytes, sizeof(out.bytes) < sizeof(storage) ? sizeof(out.bytes) : sizeof(storage));
  out.family = storage.ss_family == AF_INET6 ? kFamilyIpv6 : kFamilyIpv4;
}

}  // namespace

bool ResolveAddress(const std::string& host, int port, SocketAddress& out) {
  if (!EnsureWinsock()) return false;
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
  if (!EnsureWinsock()) return ResolveOutcome::kTimeOut;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  int r = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (r == WSATRY_AGAIN) return ResolveOutcome::kTimeOut;
  if (r == WSANO_DATA) return ResolveOutcome::kNoAddress;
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
  if (address.length <= 0 || !EnsureWinsock()) return ConnectOutcome::kFailed;
  SOCKET s = OpenPrivateSocket(address.family == kFamilyIpv6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return ConnectOutcome::kFailed;
  u_long on = 1;
  if (ioctlsocket(s, FIONBIO, &on) != 0) {
    closesocket(s);
    return ConnectOutcome::kFailed;
  }
  auto start = std::chrono::steady_clock::now();
  auto deadline = start + std::chrono::milliseconds(timeout_ms);
  int err = 0;
  if (connect(s, reinterpret_cast<const sockaddr*>(address.bytes), address.length) != 0) {
    err = WSAGetLastError();
    if (err == WSAEWOULDBLOCK) {
      err = WSAETIMEDOUT;
      while (!(should_stop && should_stop(context))) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        fd_set writes, errors;
        FD_ZERO(&writes);
        FD_ZERO(&errors);
        FD_SET(s, &writes);
        FD_SET(s, &errors);
        timeval tv = ToTimeval(static_cast<int>(left < 100 ? left : 100));
        if (select(0, nullptr, &writes, &errors, &tv) > 0) {
          if (FD_ISSET(s, &writes)) {
            err = 0;
          } else {
            int so_error = 0;
            int len = sizeof(so_error);
            getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &len);
            err = so_error != 0 ? so_error : WSAECONNREFUSED;
          }
          break;
        }
      }
    }
  }
  elapsed_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (err != 0) {
    closesocket(s);
    if (err == WSAECONNREFUSED) return ConnectOutcome::kRefused;
    if (err == WSAECONNRESET) return ConnectOutcome::kReset;
    if (err == WSAETIMEDOUT || err == WSAEHOSTUNREACH || err == WSAENETUNREACH) return ConnectOutcome::kTimeOut;
    return ConnectOutcome::kFailed;
  }
  u_long off = 0;
  ioctlsocket(s, FIONBIO, &off);
  BOOL one = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof(one));
  stream = TcpStream(static_cast<intptr_t>(s));
  return ConnectOutcome::kConnected;
}

bool LoopbackAddress(const std::string& ipv4_text, int port, SocketAddress& out) {
  if (!EnsureWinsock()) return false;
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(static_cast<u_short>(port));
  if (inet_pton(AF_INET, ipv4_text.c_str(), &in.sin_addr) != 1) return false;
  out = SocketAddress{};
  std::memcpy(out.bytes, &in, sizeof(in));
  out.length = sizeof(in);
  out.family = kFamilyIpv4;
  return true;
}

double TimedConnect(const SocketAddress& address, int timeout_ms) {
  if (address.length <= 0 || !EnsureWinsock()) return -1;
  SOCKET s = OpenPrivateSocket(address.family == kFamilyIpv6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return -1;
  auto start = std::chrono::steady_clock::now();
  bool ok = ConnectWithin(s, reinterpret_cast<const sockaddr*>(address.bytes), address.length, timeout_ms);
  auto end = std::chrono::steady_clock::now();
  closesocket(s);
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
  SOCKET s = OpenPrivateSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;
  if (!ConnectWithin(s, reinterpret_cast<const sockaddr*>(address.bytes), address.length, timeout_ms)) {
    closesocket(s);
    return false;
  }
  BOOL one = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof(one));
  handle_ = static_cast<intptr_t>(s);
  return true;
}

long TcpStream::Receive(char* buffer, size_t size, int timeout_ms) {
  if (!Valid()) return -1;
  if (!WaitReadable(ToSocket(handle_), timeout_ms)) return -1;
  int want = size > 1 << 30 ? 1 << 30 : static_cast<int>(size);
  int n = recv(ToSocket(handle_), buffer, want, 0);
  return n < 0 ? -1 : n;
}

bool TcpStream::SendAll(std::string_view bytes) {
  if (!Valid()) return false;
  size_t sent = 0;
  while (sent < bytes.size()) {
    size_t chunk = bytes.size() - sent;
    if (chunk > 1 << 20) chunk = 1 << 20;
    int n = send(ToSocket(handle_), bytes.data() + sent, static_cast<int>(chunk), 0);
    if (n == SOCKET_ERROR) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

void TcpStream::ShutdownSend() {
  if (Valid()) shutdown(ToSocket(handle_), SD_SEND);
}

long TcpStream::ReceiveOrReset(char* buffer, size_t size, int timeout_ms) {
  if (!Valid()) return -1;
  if (!WaitReadable(ToSocket(handle_), timeout_ms)) return -1;
  int want = size > 1 << 30 ? 1 << 30 : static_cast<int>(size);
  int n = recv(ToSocket(handle_), buffer, want, 0);
  if (n >= 0) return n;
  int err = WSAGetLastError();
  return err == WSAECONNRESET || err == WSAECONNABORTED ? -2 : -1;
}

void TcpStream::Reset() {
  if (!Valid()) return;
  linger hard{1, 0};
  setsockopt(ToSocket(handle_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof(hard));
  Close();
}

void TcpStream::Close() {
  if (Valid()) {
    closesocket(ToSocket(handle_));
    handle_ = -1;
  }
}

bool TcpListener::Listen(int port, const std::string& ipv4) {
  Close();
  if (!EnsureWinsock()) return false;
  SOCKET s = OpenPrivateSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;
  BOOL exclusive = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof(exclusive));
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(static_cast<u_short>(port));
  if (inet_pton(AF_INET, ipv4.c_str(), &in.sin_addr) != 1) {
    closesocket(s);
    return false;
  }
  if (bind(s, reinterpret_cast<sockaddr*>(&in), sizeof(in)) != 0 || listen(s, 64) != 0) {
    closesocket(s);
    return false;
  }
  int len = sizeof(in);
  getsockname(s, reinterpret_cast<sockaddr*>(&in), &len);
  port_ = ntohs(in.sin_port);
  handle_ = static_cast<intptr_t>(s);
  return true;
}

TcpStream TcpListener::Accept(int timeout_ms) {
  if (handle_ == -1) return TcpStream();
  if (!WaitReadable(ToSocket(handle_), timeout_ms)) return TcpStream();
  SOCKET s = AcceptPrivate(ToSocket(handle_));
  if (s == INVALID_SOCKET) return TcpStream();
  BOOL one = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof(one));
  return TcpStream(static_cast<intptr_t>(s));
}

void TcpListener::Close() {
  if (handle_ != -1) {
    closesocket(ToSocket(handle_));
    handle_ = -1;
  }
}

}  // namespace velmora::platform
