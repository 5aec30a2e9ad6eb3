// The system's side of the TCP socket layer: the few calls that differ between BSD sockets and
// Winsock, implemented in platform/<os>/tcp_socket.cpp. platform/tcp_socket.cpp builds the timed
// connects, bounded reads, send loop and listener on them, platform/local_ports.cpp the port
// checks; nothing outside platform/ includes this.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/tcp_socket.h"

namespace velmora::platform::socket_os {

// The handle value of no socket (INVALID_SOCKET on Windows, -1 on Linux).
inline constexpr intptr_t kNoSocket = -1;

// A socket call's error, sorted into the kinds the portable code tells apart. An OS that never
// restarts a call after a signal never reports kInterrupted; one whose reads do not tell an abort
// from other errors never reports kAborted.
enum class SocketError { kNone, kInProgress, kInterrupted, kRefused, kReset, kAborted, kTimedOut, kUnreachable, kOther };

// How one bounded wait on a socket ended.
enum class WaitResult { kReady, kTimeOut, kInterrupted, kFailed };

// What the system's resolver answered, before platform/tcp_socket.cpp sorts it into outcomes.
enum class LookupStatus { kAnswered, kTryAgain, kNoData, kFailed };

// getaddrinfo(host, port) for stream sockets of any family: every IPv4 and IPv6 answer, in the
// resolver's order, as the socket addresses the calls below take.
LookupStatus LookUp(const std::string& host, int port, std::vector<SocketAddress>& out);
// The socket address of the family (kFamilyIpv4 with 4 address bytes, kFamilyIpv6 with 16, in
// network order) and port.
SocketAddress MakeAddress(int family, const unsigned char* bytes, int port);
// The address bytes of an IPv4 (4) or IPv6 (16) socket address, in network order; 0 for neither.
int AddressBytes(const SocketAddress& address, unsigned char bytes[16]);

// Starts the socket library once per process and leaves it running; false when it cannot start.
bool Start();
// A TCP stream socket of the family (kFamilyIpv4 / kFamilyIpv6) that child processes never
// inherit; kNoSocket when none can be made.
intptr_t Open(int family);
void Close(intptr_t s);
bool SetNonBlocking(intptr_t s, bool on);
void SetNoDelay(intptr_t s);
// connect(): kNone when it connected at once, kInProgress while the handshake runs, else why it failed.
SocketError StartConnect(intptr_t s, const SocketAddress& address);
// Waits up to timeout_ms for a connect in progress to end; on kReady, result says how it ended
// (result is left as it was otherwise).
WaitResult WaitConnect(intptr_t s, int timeout_ms, SocketError& result);
// Waits up to timeout_ms for data, the peer's end, or (on a listener) a client.
WaitResult WaitReadable(intptr_t s, int timeout_ms);
// One recv / one send of at most size bytes: the count, or -1 with error set.
long ReceiveOnce(intptr_t s, char* buffer, size_t size, SocketError& error);
long SendOnce(intptr_t s, const char* bytes, size_t size, SocketError& error);
void ShutdownSend(intptr_t s);
// The next close sends a reset instead of an orderly end.
void SetHardClose(intptr_t s);
// Binds s to address under the system's address-reuse rule for the core's listeners and gives
// the bound port.
bool Bind(intptr_t s, const SocketAddress& address, int& port);
bool Listen(intptr_t s);
// Takes one waiting client (a socket child processes never inherit); kNoSocket when none.
intptr_t AcceptOnce(intptr_t listener);

}  // namespace velmora::platform::socket_os
