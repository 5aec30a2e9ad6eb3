// TCP sockets on Windows (Winsock 2): getaddrinfo, the socket address form, and the socket calls (non-blocking
// connect and waits with select) that platform/tcp_socket.cpp builds its connects, reads and
// listener on.
#include "platform/tcp_socket.h"
#include "platform/tcp_socket_os.h"
#include "platform/windows/socket_handle.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

namespace velmora::platform {
namespace {

// Implements the socket_os calls on Winsock, carrying a socket as an intptr_t and an address as
// raw sockaddr bytes with a length and a family code. LookUp or MakeAddress fills the address;
// Open, SetNonBlocking, StartConnect and WaitConnect bring up a client, while Bind, Listen and
// AcceptOnce serve a listener. Start has to succeed before the others, as Winsock refuses calls
// until then. Connect, receive and send failures come back as a SocketError through Classify, and
// the caller closes each handle with Close.
SOCKET ToSocket(intptr_t handle) { return static_cast<SOCKET>(handle); }

timeval ToTimeval(int timeout_ms) {
  // A negative timeout becomes a poll that returns at once, not an endless wait.
  if (timeout_ms < 0) timeout_ms = 0;
  timeval tv;
  tv.tv_sec = timeout_ms / 1000;
  // The remainder in microseconds stays below one second: 1500 ms gives tv_sec 1 and tv_usec
  // 500000.
  tv.tv_usec = (timeout_ms % 1000) * 1000;
  return tv;
}

// Winsock's calls are not interrupted by signals: no error is reported as kInterrupted.
socket_os::SocketError Classify(int err) {
  using socket_os::SocketError;
  switch (err) {
    case 0: return SocketError::kNone;
    // Winsock reports a non-blocking connect under way with this code, and also a receive or send
    // that would have to wait, so it means "not yet" rather than a failure.
    case WSAEWOULDBLOCK: return SocketError::kInProgress;
    case WSAECONNREFUSED: return SocketError::kRefused;
    case WSAECONNRESET: return SocketError::kReset;
    case WSAECONNABORTED: return SocketError::kAborted;
    case WSAETIMEDOUT: return SocketError::kTimedOut;
    case WSAEHOSTUNREACH:
    case WSAENETUNREACH: return SocketError::kUnreachable;
    default: return SocketError::kOther;
  }
}

}  // namespace

namespace socket_os {

// Winsock is started once per process and left running until exit.
bool Start() {
  // The static runs the startup once, even with several threads calling, and keeps a failure as
  // well: later calls do not try again.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

LookupStatus LookUp(const std::string& host, int port, std::vector<SocketAddress>& out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  // Passed as the service, so each returned address already holds the port in network byte order.
  const std::string service = std::to_string(port);
  const int r = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (r == WSATRY_AGAIN) return LookupStatus::kTryAgain;
  if (r == WSANO_DATA) return LookupStatus::kNoData;
  if (r != 0) return LookupStatus::kFailed;
  for (const addrinfo* a = list; a; a = a->ai_next) {
    // Keeps the copy within bytes and the family to the two known codes. The answer may thus be
    // kAnswered with nothing added to out, which is appended to and never cleared here.
    if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) || a->ai_addrlen > sizeof(SocketAddress::bytes)) continue;
    SocketAddress one;
    std::memcpy(one.bytes, a->ai_addr, a->ai_addrlen);
    one.length = static_cast<int>(a->ai_addrlen);
    one.family = a->ai_family == AF_INET6 ? kFamilyIpv6 : kFamilyIpv4;
    out.push_back(one);
  }
  freeaddrinfo(list);
  return LookupStatus::kAnswered;
}

SocketAddress MakeAddress(int family, const unsigned char* bytes, int port) {
  SocketAddress out;
  if (family == kFamilyIpv6) {
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(static_cast<u_short>(port));
    std::memcpy(&in6.sin6_addr, bytes, 16);
    std::memcpy(out.bytes, &in6, sizeof(in6));
    out.length = sizeof(in6);
  } else {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<u_short>(port));
    std::memcpy(&in.sin_addr, bytes, 4);
    std::memcpy(out.bytes, &in, sizeof(in));
    out.length = sizeof(in);
  }
  out.family = family == kFamilyIpv6 ? kFamilyIpv6 : kFamilyIpv4;
  return out;
}

// The reverse of MakeAddress without the port. Returns how many bytes were written: IPv4 leaves
// the last 12 untouched, and an unknown family writes nothing and gives 0.
int AddressBytes(const SocketAddress& address, unsigned char bytes[16]) {
  if (address.family == kFamilyIpv6) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, address.bytes, sizeof(in6));
    std::memcpy(bytes, &in6.sin6_addr, 16);
    return 16;
  }
  if (address.family == kFamilyIpv4) {
    sockaddr_in in{};
    std::memcpy(&in, address.bytes, sizeof(in));
    std::memcpy(bytes, &in.sin_addr, 4);
    return 4;
  }
  return 0;
}

intptr_t Open(int family) {
  SOCKET s = OpenPrivateSocket(family == kFamilyIpv6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
  return s == INVALID_SOCKET ? kNoSocket : static_cast<intptr_t>(s);
}

void Close(intptr_t s) { closesocket(ToSocket(s)); }

bool SetNonBlocking(intptr_t s, bool on) {
  u_long mode = on ? 1 : 0;
  return ioctlsocket(ToSocket(s), FIONBIO, &mode) == 0;
}

// Small writes go out at once instead of being gathered. The result is ignored, since only latency
// depends on it.
void SetNoDelay(intptr_t s) {
  BOOL one = TRUE;
  setsockopt(ToSocket(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof(one));
}

// On a non-blocking socket the usual answer is kInProgress, and WaitConnect then finds out how it
// ended.
SocketError StartConnect(intptr_t s, const SocketAddress& address) {
  if (connect(ToSocket(s), reinterpret_cast<const sockaddr*>(address.bytes), address.length) == 0) {
    return SocketError::kNone;
  }
  return Classify(WSAGetLastError());
}

// A connect in progress ends in the write set when it connected and in the exception set when
// it failed. Wine may flag a refused connect in both, so the pending error has the last word
// (a refusal when the exception set names none).
WaitResult WaitConnect(intptr_t s, int timeout_ms, SocketError& result) {
  fd_set writes, errors;
  FD_ZERO(&writes);
  FD_ZERO(&errors);
  FD_SET(ToSocket(s), &writes);
  // Without the exception set, a failed connect would look like a timeout.
  FD_SET(ToSocket(s), &errors);
  timeval tv = ToTimeval(timeout_ms);
  int r = select(0, nullptr, &writes, &errors, &tv);
  if (r == 0) return WaitResult::kTimeOut;
  if (r < 0) return WaitResult::kFailed;
  int so_error = 0;
  int len = sizeof(so_error);
  // If this call fails, so_error stays 0; read keeps that zero from passing for a successful
  // connect.
  const bool read = getsockopt(ToSocket(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &len) == 0;
  if (so_error != 0) {
    result = Classify(so_error);
  } else if (FD_ISSET(ToSocket(s), &writes) && !FD_ISSET(ToSocket(s), &errors) && read) {
    result = SocketError::kNone;
  } else {
    result = SocketError::kRefused;
  }
  // Ready means that the outcome is known, not that it is good: the caller has to look at result,
  // which is set only on this path.
  return WaitResult::kReady;
}

WaitResult WaitReadable(intptr_t s, int timeout_ms) {
  fd_set reads;
  FD_ZERO(&reads);
  FD_SET(ToSocket(s), &reads);
  timeval tv = ToTimeval(timeout_ms);
  int r = select(0, &reads, nullptr, nullptr, &tv);
  if (r == 0) return WaitResult::kTimeOut;
  // Readable also covers a connection closed by the peer, where the next receive returns 0, and a
  // listener with a connection waiting.
  return r > 0 && FD_ISSET(ToSocket(s), &reads) ? WaitResult::kReady : WaitResult::kFailed;
}

long ReceiveOnce(intptr_t s, char* buffer, size_t size, SocketError& error) {
  // recv counts in int, so a larger buffer is capped: 3 GiB asks for 1 GiB.
  int want = size > 1 << 30 ? 1 << 30 : static_cast<int>(size);
  int n = recv(ToSocket(s), buffer, want, 0);
  // Zero for a non-empty buffer means that the peer has finished sending; error is left as it was.
  if (n >= 0) return n;
  error = Classify(WSAGetLastError());
  return -1;
}

long SendOnce(intptr_t s, const char* bytes, size_t size, SocketError& error) {
  // At most 1 MiB per call, and send may take less, so the caller goes on from the returned count:
  // 5 MiB needs at least five calls.
  int chunk = size > 1 << 20 ? 1 << 20 : static_cast<int>(size);
  int n = send(ToSocket(s), bytes, chunk, 0);
  if (n != SOCKET_ERROR) return n;
  error = Classify(WSAGetLastError());
  return -1;
}

// Closes only the sending half: the peer sees the end of the data, and this side can still
// receive.
void ShutdownSend(intptr_t s) { shutdown(ToSocket(s), SD_SEND); }

void SetHardClose(intptr_t s) {
  // Lingering on with zero seconds makes the later Close reset the connection and drop unsent
  // data.
  linger hard{1, 0};
  setsockopt(ToSocket(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof(hard));
}

// SO_EXCLUSIVEADDRUSE: no other socket may bind the port while this one holds it.
bool Bind(intptr_t s, const SocketAddress& address, int& port) {
  // Has to be set before bind to take effect.
  BOOL exclusive = TRUE;
  setsockopt(ToSocket(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
             sizeof(exclusive));
  sockaddr_in in{};
  // The address is read in its IPv4 form, so only one of that family fits here.
  std::memcpy(&in, address.bytes, sizeof(in));
  if (bind(ToSocket(s), reinterpret_cast<sockaddr*>(&in), sizeof(in)) != 0) return false;
  int len = sizeof(in);
  if (getsockname(ToSocket(s), reinterpret_cast<sockaddr*>(&in), &len) != 0) return false;
  // With port 0 the system picks a free one, and this is how the caller learns which; on failure
  // port keeps its old value.
  port = ntohs(in.sin_port);
  return true;
}

bool Listen(intptr_t s) { return listen(ToSocket(s), 64) == 0; }

intptr_t AcceptOnce(intptr_t listener) {
  SOCKET s = AcceptPrivate(ToSocket(listener));
  // kNoSocket also covers a non-blocking listener with nobody waiting.
  return s == INVALID_SOCKET ? kNoSocket : static_cast<intptr_t>(s);
}

}  // namespace socket_os
}  // namespace velmora::platform
