// ICMP echo on Windows with the IP helper functions: IcmpSendEcho for IPv4 (104-byte reply
// buffer), Icmp6SendEcho2 from the unspecified source for IPv6 (108-byte reply buffer).
#include "platform/icmp.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <icmpapi.h>

#include <cstring>
#include <string>

namespace velmora::platform {
namespace {

// The IPv6 echo reply layout of the Windows SDK (the MinGW headers lack it): a packed 26-byte
// address block, then the status and the round trip time.
#pragma pack(push, 1)
struct Ipv6AddressEx {
  USHORT port;
  ULONG flow_info;
  USHORT address[8];
  ULONG scope_id;
};
#pragma pack(pop)
struct Icmpv6EchoReply {
  Ipv6AddressEx address;
  ULONG status;
  unsigned int round_trip_time;
};
static_assert(sizeof(Ipv6AddressEx) == 26, "IPV6_ADDRESS_EX is 26 bytes");

}  // namespace

bool IcmpPermitted(int family) {
  HANDLE h = family == kFamilyIpv6 ? Icmp6CreateFile() : IcmpCreateFile();
  if (h == INVALID_HANDLE_VALUE) return false;
  IcmpCloseHandle(h);
  return true;
}

double IcmpEcho(const SocketAddress& address, std::string_view payload, int timeout_ms) {
  if (address.length <= 0) return -1;
  std::string data(payload);
  if (address.family == kFamilyIpv6) {
    HANDLE h = Icmp6CreateFile();
    if (h == INVALID_HANDLE_VALUE) return -1;
    sockaddr_in6 source{};
    source.sin6_family = AF_INET6;
    sockaddr_in6 target{};
    std::memcpy(&target, address.bytes, sizeof(target));
    unsigned char reply[108] = {};
    DWORD n = Icmp6SendEcho2(h, nullptr, nullptr, nullptr, &source, &target, data.data(),
                             static_cast<WORD>(data.size()), nullptr, reply, sizeof(reply),
                             static_cast<DWORD>(timeout_ms));
    double result = -1;
    if (n != 0) {
      Icmpv6EchoReply echo;
      std::memcpy(&echo, reply, sizeof(echo));
      if (echo.status == 0) result = static_cast<double>(echo.round_trip_time);
    }
    IcmpCloseHandle(h);
    return result;
  }
  HANDLE h = IcmpCreateFile();
  if (h == INVALID_HANDLE_VALUE) return -1;
  sockaddr_in target{};
  std::memcpy(&target, address.bytes, sizeof(target));
  unsigned char reply[104] = {};
  DWORD n = IcmpSendEcho(h, target.sin_addr.s_addr, data.data(), static_cast<WORD>(data.size()), nullptr, reply,
                         sizeof(reply), static_cast<DWORD>(timeout_ms));
  double result = -1;
  if (n != 0) {
    ICMP_ECHO_REPLY echo;
    std::memcpy(&echo, reply, sizeof(echo));
    if (echo.Status == 0) result = static_cast<double>(echo.RoundTripTime);
  }
  IcmpCloseHandle(h);
  return result;
}

}  // namespace velmora::platform
