// ICMP echo on Linux: a SOCK_DGRAM ICMP socket when the ping group range allows it (the kernel
// then handles identifiers and checksums), else a raw socket when the process has CAP_NET_RAW.
#include "platform/icmp.h"
#include "platform/icmp_reply.h"

#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace velmora::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Measures one ICMP round trip per call and returns it in milliseconds, or -1 on any failure or
// time-out. IcmpEcho opens its own socket through OpenSocket, builds the request by hand, sends
// it, then polls until a matching reply arrives or the deadline passes. The Socket destructor
// closes the descriptor on every return path. This counter is the state that calls share: it is
// atomic, so concurrent calls draw different sequence numbers until it wraps after 65535.
std::atomic<uint16_t> g_sequence{1};

// Ones' complement sum over big-endian 16-bit words, carries folded back in. The checksum field
// must still be zero: bytes 08 00 00 01 sum to 0x0801 and give 0xF7FE.
uint16_t Checksum(const unsigned char* data, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < length; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  // An odd last byte counts as the high half of a word padded with zero, so 0xAB adds 0xAB00.
  if (length % 2) sum += static_cast<uint32_t>(data[length - 1] << 8);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

struct Socket {
  int fd = -1;
  bool raw = false;
  ~Socket() {
    if (fd >= 0) close(fd);
  }
};

bool OpenSocket(int family, Socket& s) {
  int domain = family == kFamilyIpv6 ? AF_INET6 : AF_INET;
  int protocol = family == kFamilyIpv6 ? static_cast<int>(IPPROTO_ICMPV6) : static_cast<int>(IPPROTO_ICMP);
  s.fd = socket(domain, SOCK_DGRAM | SOCK_CLOEXEC, protocol);
  if (s.fd >= 0) return true;
  s.fd = socket(domain, SOCK_RAW | SOCK_CLOEXEC, protocol);
  // Remembered because a raw socket delivers other ICMP traffic too, which changes how replies are
  // matched.
  s.raw = s.fd >= 0;
  return s.fd >= 0;
}

}  // namespace

// Opens a socket and drops it at once; nothing is sent.
bool IcmpPermitted(int family) {
  Socket s;
  return OpenSocket(family, s);
}

double IcmpEcho(const SocketAddress& address, std::string_view payload, int timeout_ms) {
  if (address.length <= 0) return -1;
  Socket s;
  if (!OpenSocket(address.family, s)) return -1;
  const bool v6 = address.family == kFamilyIpv6;
  // Mixes in a stack address so that simultaneous calls in one process tend to differ.
  const uint16_t id = static_cast<uint16_t>(getpid() ^ reinterpret_cast<uintptr_t>(&s));
  const uint16_t sequence = g_sequence.fetch_add(1);

  std::vector<unsigned char> packet(8 + payload.size());
  packet[0] = v6 ? ICMP6_ECHO_REQUEST : ICMP_ECHO;
  packet[4] = static_cast<unsigned char>(id >> 8);
  packet[5] = static_cast<unsigned char>(id);
  packet[6] = static_cast<unsigned char>(sequence >> 8);
  packet[7] = static_cast<unsigned char>(sequence);
  std::memcpy(packet.data() + 8, payload.data(), payload.size());
  // The ICMPv6 checksum covers a pseudo-header with the source address, so the kernel fills it in.
  if (!v6) {
    uint16_t sum = Checksum(packet.data(), packet.size());
    packet[2] = static_cast<unsigned char>(sum >> 8);
    packet[3] = static_cast<unsigned char>(sum);
  }

  auto start = Clock::now();
  if (sendto(s.fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(address.bytes),
             static_cast<socklen_t>(address.length)) < 0) {
    return -1;
  }
  auto deadline = start + std::chrono::milliseconds(timeout_ms);
  unsigned char reply[2048];
  for (;;) {
    // Recomputed on each pass, so unrelated packets and interrupted waits cannot extend the
    // time-out. Less than a millisecond left truncates to 0 and ends the wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return -1;
    pollfd p{s.fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return -1;
    ssize_t n = recv(s.fd, reply, sizeof(reply), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    std::string_view datagram(reinterpret_cast<const char*>(reply), static_cast<size_t>(n));
    // A datagram that is not our reply is dropped and the wait resumes with the time left.
    if (!IsOurEchoReply(datagram, v6, s.raw, id, s.raw, sequence)) continue;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
}

}  // namespace velmora::platform
