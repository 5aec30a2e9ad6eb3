// The interfaces and the route out on Windows, from the IP helper: the adapter list (friendly
// name, operational state, type) and the best route to the address, the one the system would use.
#include "platform/network_routes.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <vector>

#include "platform/windows/utf16.h"

namespace velmora::platform {
namespace {

// Wintun, the driver TUN tunnels use on Windows, makes adapters of this type; so do other
// layer-3 tunnel drivers.
constexpr IFTYPE kVirtualAdapter = IF_TYPE_PROP_VIRTUAL;

bool ReadLinks(std::vector<NetworkLink>& links) {
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  // The list may grow between the size's answer and the read: ask again with the new size.
  for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    result = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                  nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (result == ERROR_NO_DATA) return true;
  if (result != NO_ERROR) return false;
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
       adapter = adapter->Next) {
    NetworkLink link;
    link.name = adapter->FriendlyName != nullptr ? Narrow(adapter->FriendlyName, wcslen(adapter->FriendlyName)) : "";
    link.index = adapter->IfIndex != 0 ? adapter->IfIndex : adapter->Ipv6IfIndex;
    link.tun = adapter->IfType == kVirtualAdapter;
    link.up = adapter->OperStatus == IfOperStatusUp;
    links.push_back(std::move(link));
  }
  return true;
}

}  // namespace

RouteFacts QueryRouteFacts(const std::string& ipv4_address) {
  RouteFacts facts;
  SOCKADDR_INET destination{};
  destination.Ipv4.sin_family = AF_INET;
  if (inet_pton(AF_INET, ipv4_address.c_str(), &destination.Ipv4.sin_addr) != 1) return facts;
  if (!ReadLinks(facts.links)) return RouteFacts{};
  MIB_IPFORWARD_ROW2 route{};
  SOCKADDR_INET source{};
  // No route at all (ERROR_NETWORK_UNREACHABLE and the like) is a fact too: route_link stays 0.
  // Where the newer call is missing or refuses (Wine), the older one answers from the route table.
  DWORD index = 0;
  if (GetBestRoute2(nullptr, 0, nullptr, &destination, 0, &route, &source) == NO_ERROR) {
    facts.route_link = route.InterfaceIndex;
  } else if (GetBestInterface(destination.Ipv4.sin_addr.S_un.S_addr, &index) == NO_ERROR) {
    facts.route_link = index;
  }
  facts.known = true;
  return facts;
}

}  // namespace velmora::platform
