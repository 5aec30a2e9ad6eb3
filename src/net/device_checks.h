// What the doctor's device steps read and judge: the Date header of a server, whether an address
// a resolver gave for a public name is one no public name has, the second answer a DNS-over-HTTPS
// service gives, and the facts of the system's proxy, of other VPN clients and of the TUN tunnel.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/texts.h"
#include "platform/network_routes.h"

namespace velmora {

// The system as the doctor's system step sees it; the layer that knows gathers it.
struct SystemFacts {
  Message foreign_proxy;        // the name of a system proxy someone else switched on, or empty
  bool our_proxy = false;       // the system proxy in force is this client's tunnel
  bool pac = false;             // an automatic configuration script (PAC) is set
  std::string pac_url;          // its address, when the system tells it
  std::string other_vpn;        // another VPN client that runs, or empty
  bool tun_mode = false;        // this client's tunnel runs in TUN mode
  std::optional<platform::RouteFacts> routes;  // the interfaces and the route out (unset: not read)
};

// The route to this address is the one judged as "the default route": the lookup sends nothing,
// and a tunnel that routes 0.0.0.0/1 and 128.0.0.0/1 (or through a table of its own) is seen too.
inline constexpr const char kRouteProbeAddress[] = "1.1.1.1";

// What the interfaces and the route say of a TUN tunnel.
enum class TunLink { kUnread, kMissing, kDown, kUp };  // kUnread: the system did not answer
struct TunState {
  TunLink link = TunLink::kUnread;
  std::string name;            // the TUN interface judged: the one the route leaves by, else the
                               // first one up, else the first one
  bool route_through = false;  // the route out leaves by that interface
  std::string route_name;      // the interface the route leaves by; empty when there is no route
};
TunState JudgeTun(const platform::RouteFacts& facts);

// The TUN part of the system step's fact: in TUN mode the tunnel's interface must be up and carry
// the route out (problem set when it does not); outside it a TUN interface that exists (another
// program's tunnel, or one left behind) is only told. Empty when there is nothing to tell.
Message TunFact(const SystemFacts& facts, bool& problem);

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
