// The network interfaces and the route out, as the system keeps them: which interfaces exist,
// which of them are tunnel devices and up, and which interface the route to a public address
// leaves by (the route lookup sends nothing). The doctor judges these facts in TUN mode.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::platform {

struct NetworkLink {
  std::string name;     // Linux: the interface name; Windows: the adapter's friendly name
  uint32_t index = 0;   // the system's interface index
  bool tun = false;     // a tunnel device (Linux: a tun/tap interface; Windows: a virtual adapter
                        // such as Wintun)
  bool up = false;      // switched on and carrying: a TUN device also needs its program attached
};

struct RouteFacts {
  bool known = false;              // the system answered (false: nothing below is filled)
  std::vector<NetworkLink> links;  // every interface, in the system's order
  uint32_t route_link = 0;         // the interface the route to the address leaves by; 0: no route
};

// Reads the interfaces and the route to ipv4_address ("1.2.3.4"). Linux: rtnetlink in the calling
// thread's network namespace. Windows: the IP helper's adapter list and best route.
RouteFacts QueryRouteFacts(const std::string& ipv4_address);

}  // namespace velmora::platform
