// External IP lookup through the tunnel: asks the address-echo services in table order which
// address and country the outside world sees.
#pragma once
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/texts.h"
#include "net/endpoints.h"

namespace velmora {

inline constexpr const char kCountryOffline[] = "OFFLINE";
inline constexpr const char kCountryOnline[] = "ONLINE";
inline constexpr uint32_t kIpCheckTimeoutMs = 6000;

// On failure ip and country are keyed Messages (no tunnel: IpDisconnected and OFFLINE; no
// service answered: IpNoAnswer and CountryChangeNode); on success the verbatim answer.
struct IpCheckResult {
  bool ok = false;
  Message ip;
  Message country;
  std::string service;  // label of the service that answered
};

// Reads one service's reply body: true when it is a JSON object with a string under ip_key;
// then ip, country ("CODE NAME", "CODE", "NAME" or "ONLINE") and service are set.
bool ReadIpReply(std::string_view body, const IpService& service, IpCheckResult& out);

// Through the local HTTP proxy 127.0.0.1:port with the services of CurrentEndpoints(). Each
// request waits at most timeout_ms at a time and ends after twice that; the whole lookup ends
// after one timeout_ms per service (what services that each time out take anyway), so a service
// that trickles bytes cannot hold it. Tests shrink the time-out; the client uses the default. A
// stop request cancels the request in flight and asks no further service.
IpCheckResult LookupExternalIp(int port, std::stop_token stop = {});
IpCheckResult LookupExternalIp(int port, const std::vector<IpService>& services,
                               uint32_t timeout_ms = kIpCheckTimeoutMs, std::stop_token stop = {});

}  // namespace velmora
