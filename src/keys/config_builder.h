// Builds the core's connection document (config.json) from a parsed node and the user's settings,
// and applies the per-node switches (mux, insecure TLS, fragmentation) to a proxy outbound.
#pragma once
#include <array>

#include "keys/parsed_node.h"
#include "keys/settings.h"

namespace velmora {

// Domains the ad-blocking rule sends to "block": two ad categories of the core's site database,
// then ad servers and ad exchanges of large portals, recommendation networks, and mobile
// analytics and install-attribution services.
inline constexpr std::array<const char*, 15> kAdBlockDomains = {
    "geosite:category-ads-all",
    "geosite:google-ads",
    "domain:an.yandex.ru",
    "domain:yandexadexchange.net",
    "domain:adfox.ru",
    "domain:ad.mail.ru",
    "domain:top-fwz1.mail.ru",
    "domain:doubleclick.net",
    "domain:taboola.com",
    "domain:outbrain.com",
    "domain:mgid.com",
    "domain:appsflyer.com",
    "domain:adjust.com",
    "domain:branch.io",
    "domain:app-measurement.com",
};

// The node's outbound in the form the known core version accepts (OutboundForCore) with the
// switches applied: tag "proxy" when it has none, mux on or removed (with a VLESS flow, mux
// carries UDP only: TCP mux breaks such connections), allowInsecure kept only when `insecure` is
// on and the core accepts it, and with `fragment` the connections dialled through the
// "fragment-out" outbound. Pure except for the reads of KnownCoreVersion and, only when
// `insecure` is set, CoreSupportsAllowInsecure.
Json PrepareProxyOutbound(const ParsedNode& node, bool mux, bool insecure, bool fragment);

// A full configuration's own outbounds, copied unchanged except that one of them is the proxy:
// the first without a tag or already tagged "proxy", else the first of all. Elements that are
// not objects cannot be outbounds and are left out.
Json FullConfigOutbounds(const Json& source);

// The tag of the core's metrics service in the documents that ask for it.
inline constexpr const char kMetricsTag[] = "metrics";

// The members that make the core count the traffic of every inbound and outbound and serve the
// counters as JSON at http://127.0.0.1:port/debug/vars: stats, the system policy's four switches
// and metrics. The listener is bound to loopback whatever allow_lan says.
void AddTrafficCounters(Json& doc, int32_t port);

// The whole connection document: log, inbounds, dns (when settings.dns is not empty), outbounds
// and routing, and the traffic counters when ports.metrics_port is set. Every node ParseKey
// accepted yields a document.
Json BuildCoreConfig(const ParsedNode& node, const Settings& settings, const InboundPorts& ports);

}  // namespace velmora
