// TCP sockets on Linux: getaddrinfo, the socket address form, and the BSD socket calls (non-blocking connect
// and waits with poll) that platform/tcp_socket.cpp builds its connects, reads and listener on.
#include "platform/tcp_socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/tcp_socket_os.h"

namespace velmora::platform {
namespace {

int ToFd(intptr_t handle) { return static_cast<int>(handle); }

// Takes errno or a value read from SO_ERROR, which is why 0 is a case of its own. Codes not listed
// here become kOther.
socket_os::SocketError Classify(int err) {
  using socket_os::SocketError;
  switch (err) {
    case 0: return SocketError::kNone;
    case EINPROGRESS: return SocketError::kInProgress;
    case EINTR: return SocketError::kInterrupted;
    case ECONNREFUSED: return SocketError::kRefused;
    case ECONNRESET: return SocketError::kReset;
    case ETIMEDOUT: return SocketError::kTimedOut;
    case EHOSTUNREACH:
    case ENETUNREACH: return SocketError::kUnreachable;
    default: return SocketError::kOther;
  }
}

socket_os::WaitResult Poll(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  int r = poll(&p, 1, timeout_ms);
  // Ready also covers an error or a hang-up, which poll reports unasked, so the caller learns the
  // real outcome from its next call on the socket.
  if (r > 0) return socket_os::WaitResult::kReady;
  if (r == 0) return socket_os::WaitResult::kTimeOut;
  // An interrupted wait is handed back rather than restarted, since a restart here would begin the
  // full timeout_ms again.
  return errno == EINTR ? socket_os::WaitResult::kInterrupted : socket_os::WaitResult::kFailed;
}

}  // namespace

namespace socket_os {

// Appends to out without clearing it. kAnswered says only that the resolver succeeded; if no entry
// passes the family and size check, nothing is added.
LookupStatus LookUp(const std::string& host, int port, std::vector<SocketAddress>& out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo would list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  const int r = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (r == EAI_AGAIN) return LookupStatus::kTryAgain;
#ifdef EAI_NODATA
  // EAI_NODATA and EAI_ADDRFAMILY are extensions that the headers may not define, hence the
  // guards. Both mean the host exists but has no address to use, which is kept apart from a failed
  // lookup.
  if (r == EAI_NODATA) return LookupStatus::kNoData;
#endif
#ifdef EAI_ADDRFAMILY
  if (r == EAI_ADDRFAMILY) return LookupStatus::kNoData;
#endif
  if (r != 0) return LookupStatus::kFailed;
  for (const addrinfo* a = list; a; a = a->ai_next) {
    if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) || a->ai_addrlen > sizeof(SocketAddress::bytes)) continue;
    SocketAddress one;
    // The address is copied by value, so out stays valid after freeaddrinfo releases the list.
    std::memcpy(one.bytes, a->ai_addr, a->ai_addrlen);
    one.length = static_cast<int>(a->ai_addrlen);
    one.family = a->ai_family == AF_INET6 ? kFamilyIpv6 : kFamilyIpv4;
    out.push_back(one);
  }
  freeaddrinfo(list);
  return LookupStatus::kAnswered;
}

// bytes holds the address in network order, 16 bytes for kFamilyIpv6 and 4 for any other family,
// which is treated as IPv4. The port comes in host order: 443 is stored as the bytes 01 BB.
SocketAddress MakeAddress(int family, const unsigned char* bytes, int port) {
  SocketAddress out;
  if (family == kFamilyIpv6) {
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&in6.sin6_addr, bytes, 16);
    std::memcpy(out.bytes, &in6, sizeof(in6));
    out.length = sizeof(in6);
  } else {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&in.sin_addr, bytes, 4);
    std::memcpy(out.bytes, &in, sizeof(in));
    out.length = sizeof(in);
  }
  out.family = family == kFamilyIpv6 ? kFamilyIpv6 : kFamilyIpv4;
  return out;
}

// Returns how many bytes were written, 16 or 4. For an unknown family it returns 0 and leaves
// bytes untouched.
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

// Linux needs no set-up before the first socket; callers shared with other systems, such as
// BindOnce, still ask.
bool Start() { return true; }

intptr_t Open(int family) {
  // Close-on-exec is set as the socket is made, so a program started by another thread at that
  // moment cannot inherit it.
  int fd = socket(family == kFamilyIpv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  return fd < 0 ? kNoSocket : fd;
}

void Close(intptr_t s) { close(ToFd(s)); }

bool SetNonBlocking(intptr_t s, bool on) {
  // The current flags are read first so that only O_NONBLOCK changes and the other status flags
  // survive.
  int flags = fcntl(ToFd(s), F_GETFL, 0);
  if (flags < 0) return false;
  return fcntl(ToFd(s), F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}

void SetNoDelay(intptr_t s) {
  int one = 1;
  // The result is ignored because a socket without this option still works, only with small writes
  // possibly delayed.
  setsockopt(ToFd(s), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

// On a non-blocking socket the usual answer is kInProgress, and WaitConnect then tells how the
// connect ended. kNone means it completed at once.
SocketError StartConnect(intptr_t s, const SocketAddress& address) {
  if (connect(ToFd(s), reinterpret_cast<const sockaddr*>(address.bytes), static_cast<socklen_t>(address.length)) == 0) {
    return SocketError::kNone;
  }
  return Classify(errno);
}

// Linux shows a connect that ended either way as writable; the pending error says how it ended.
WaitResult WaitConnect(intptr_t s, int timeout_ms, SocketError& result) {
  WaitResult r = Poll(ToFd(s), POLLOUT, timeout_ms);
  if (r == WaitResult::kReady) {
    int err = 0;
    socklen_t err_len = sizeof(err);
    // Reading SO_ERROR also clears it, so the outcome can be fetched only once. result is written
    // only when the wait is ready; after a timeout or an interruption it keeps its old value.
    result = getsockopt(ToFd(s), SOL_SOCKET, SO_ERROR, &err, &err_len) == 0 ? Classify(err) : SocketError::kOther;
  }
  return r;
}

WaitResult WaitReadable(intptr_t s, int timeout_ms) { return Poll(ToFd(s), POLLIN, timeout_ms); }

// Returns 0 when the peer has finished sending. error is set only for a negative result, so it
// must not be read otherwise.
long ReceiveOnce(intptr_t s, char* buffer, size_t size, SocketError& error) {
  ssize_t n = recv(ToFd(s), buffer, size, 0);
  if (n < 0) error = Classify(errno);
  return static_cast<long>(n);
}

long SendOnce(intptr_t s, const char* bytes, size_t size, SocketError& error) {
  // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE and by
  // default end the process. The count returned may be less than size, leaving the rest to the
  // caller.
  ssize_t n = send(ToFd(s), bytes, size, MSG_NOSIGNAL);
  if (n < 0) error = Classify(errno);
  return static_cast<long>(n);
}

// Closes the sending half only: the peer sees the end of the data, while replies can still be
// received.
void ShutdownSend(intptr_t s) { shutdown(ToFd(s), SHUT_WR); }

void SetHardClose(intptr_t s) {
  // Linger on with a time of zero makes close drop unsent data and reset the connection, instead
  // of closing in the normal order and passing through TIME_WAIT.
  linger hard{1, 0};
  setsockopt(ToFd(s), SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
}

// SO_REUSEADDR, as the core's own listener sets it (Go's listeners do): connections of an earlier
// tunnel still in TIME_WAIT do not hold the port, a live listener does.
bool Bind(intptr_t s, const SocketAddress& address, int& port) {
  int one = 1;
  setsockopt(ToFd(s), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in in{};
  // Takes an IPv4 address only, as a sockaddr_in is copied out of it.
  std::memcpy(&in, address.bytes, sizeof(in));
  if (bind(ToFd(s), reinterpret_cast<sockaddr*>(&in), sizeof(in)) != 0) return false;
  socklen_t len = sizeof(in);
  // The port is read back because a request for port 0 lets the system choose one;
  // BindEphemeralLocal gets its answer this way.
  if (getsockname(ToFd(s), reinterpret_cast<sockaddr*>(&in), &len) != 0) return false;
  port = ntohs(in.sin_port);
  return true;
}

// Up to 64 finished connections may wait to be accepted.
bool Listen(intptr_t s) { return listen(ToFd(s), 64) == 0; }

intptr_t AcceptOnce(intptr_t listener) {
  // On Linux the accepted socket does not inherit O_NONBLOCK from the listener, so it starts out
  // blocking. Close-on-exec is not inherited either and is asked for here.
  int fd = accept4(ToFd(listener), nullptr, nullptr, SOCK_CLOEXEC);
  return fd < 0 ? kNoSocket : fd;
}

}  // namespace socket_os
}  // namespace velmora::platform
