// Recognises the echo reply to one of our requests in a received ICMP datagram. Pure byte
// checks, shared by the Linux ICMP code and its fuzz target.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmora::platform {

// datagram: what one recv() returned. With an IPv4 raw socket it starts with the IP header (its
// length is read from the header); datagram sockets deliver the ICMP message alone. The reply
// must be an echo reply (type 0, or 129 for ICMPv6) with our sequence number, and with our
// identifier when check_id is set (datagram sockets get theirs from the kernel).
inline bool IsOurEchoReply(std::string_view datagram, bool ipv6, bool with_ip_header, uint16_t id, bool check_id,
                           uint16_t sequence) {
  size_t at = 0;
  if (!ipv6 && with_ip_header) {
    if (datagram.empty()) return false;
    at = static_cast<size_t>(static_cast<unsigned char>(datagram[0]) & 0x0f) * 4;
  }
  if (at + 8 > datagram.size()) return false;
  auto byte = [&](size_t i) { return static_cast<unsigned char>(datagram[at + i]); };
  if (byte(0) != (ipv6 ? 129 : 0)) return false;
  if (static_cast<uint16_t>(byte(6) << 8 | byte(7)) != sequence) return false;
  return !check_id || static_cast<uint16_t>(byte(4) << 8 | byte(5)) == id;
}

}  // namespace velmora::platform
