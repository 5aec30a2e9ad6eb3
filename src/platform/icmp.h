// ICMP echo (ping) to one address: IcmpSendEcho / Icmp6SendEcho2 on Windows; unprivileged ICMP
// datagram sockets on Linux, falling back to raw sockets when the process may open them.
#pragma once
#include <string_view>

#include "platform/tcp_socket.h"

namespace velmora::platform {

// One echo request with payload; the round trip in milliseconds (fractional on Linux, whole on
// Windows), or -1 on any failure or when no reply came within timeout_ms.
double IcmpEcho(const SocketAddress& address, std::string_view payload, int timeout_ms);

// Whether this process can send ICMP echo requests of the given family at all.
bool IcmpPermitted(int family);

}  // namespace velmora::platform
