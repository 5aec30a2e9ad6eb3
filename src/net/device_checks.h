// What the doctor's device steps read and judge: the Date header of a server, whether an address
// a resolver gave for a public name is one no public name has, the second answer a DNS-over-HTTPS
// service gives, and the facts of the system's proxy, of other VPN clients and of the TUN tunnel.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/texts.h"

namespace velmora {

// The system as the doctor's system step sees it; the layer that knows gathers it.
struct SystemFacts {
  Message foreign_proxy;        // the name of a system proxy someone else switched on, or empty
  bool our_proxy = false;       // the system proxy in force is this client's tunnel
  bool pac = false;             // an automatic configuration script (PAC) is set
  std::string pac_url;          // its address, when the system tells it
  std::string other_vpn;        // another VPN client that runs, or empty
  bool tun_mode = false;        // a tunnel runs in TUN mode
  std::optional<bool> tun_up;     // its interface is up (unset: not known on this system)
  std::optional<bool> tun_route;  // the default route goes through it (unset: not known)
};

// Seconds since 1970 (UTC) of an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"); nullopt when the
// text is not one.
std::optional<long long> ParseHttpDate(std::string_view text);
// The same time as an HTTP date.
std::string FormatHttpDate(long long seconds);

// An address no public name resolves to: unspecified, loopback, private, link-local or shared
// (0.0.0.0, 127.x, 10.x, 172.16-31.x, 192.168.x, 169.254.x, 100.64-127.x, ::, ::1, fc00::/7,
// fe80::/10). address is the text of an IPv4 or IPv6 address.
bool IsNonPublicAddress(std::string_view address);

// The A and AAAA data of a DNS-over-HTTPS JSON answer ({"Answer":[{"type":1,"data":"..."}]}).
std::vector<std::string> DnsJsonAddresses(std::string_view body);

}  // namespace velmora
