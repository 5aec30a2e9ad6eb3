// The connection document: local inbounds, DNS, the proxy/direct/block outbounds and the rules
// that choose between them.
#include "keys/config_builder.h"

#include <string_view>

#include "keys/core_diagnostics.h"
#include "keys/core_version.h"
#include "keys/routing_rules.h"

namespace velmora {
namespace {

// A member read as a string; empty when missing or not a string.
std::string StringMember(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Makes object[key] an object (an existing object stays, anything else is replaced).
Json& ObjectMember(Json& object, const char* key) {
  // Indexing adds a missing key as null, which the check below then turns into an object.
  Json& member = object[key];
  if (!member.is_object()) member = Json::object();
  return member;
}

bool HasOutboundTagged(const Json& outbounds, std::string_view tag) {
  for (const Json& o : outbounds) {
    if (StringMember(o, "tag") == tag) return true;
  }
  return false;
}

// Shared by the fragment-out and direct outbounds so that both split alike. In Xray, tlshello
// limits the splitting to the TLS ClientHello; length is in bytes and interval in milliseconds.
Json FragmentSettings() {
  return Json{{"packets", "tlshello"}, {"length", "10-20"}, {"interval", "10-20"}};
}

Json Rule(const char* match, Json values, const char* outbound_tag) {
  return Json{{"type", "field"}, {match, std::move(values)}, {"outboundTag", outbound_tag}};
}

Json Inbounds(const Settings& s, const InboundPorts& ports) {
  const char* listen = s.allow_lan ? "0.0.0.0" : "127.0.0.1";
  Json inbounds = Json::array();
  inbounds.push_back({{"tag", "http-in"},
                      {"port", ports.http_port},
                      {"listen", listen},
                      {"protocol", "http"},
                      {"settings", Json::object()}});
  inbounds.push_back({{"tag", "socks-in"},
                      {"port", ports.socks_port},
                      {"listen", listen},
                      {"protocol", "socks"},
                      {"settings", {{"auth", "noauth"}, {"udp", true}}}});
  // The tunnel comes in addition to the HTTP and SOCKS inbounds, which stay available in this
  // mode.
  if (s.mode == "tun") {
    inbounds.push_back({{"tag", "tun-in"},
                        {"protocol", "tun"},
                        {"settings", {{"mtu", 1350}, {"inetAddress", {"10.0.0.1", "fde1:539:1::1"}}}}});
  }
  return inbounds;
}

// The document's rule objects: type "field", the matching member, outboundTag.
Json Rules(const Settings& s) {
  Json rules = Json::array();
  const bool apps = CoreProcessRuleSupport().answer == CoreAnswer::Yes;
  for (const RoutingRule& rule : RoutingRules(s, apps)) {
    // "network" takes one string, the other members an array of them.
    Json values = rule.field == "network" ? Json(rule.values.front()) : Json(rule.values);
    rules.push_back(Rule(rule.field.c_str(), std::move(values), rule.outbound.c_str()));
  }
  return rules;
}

}  // namespace

// Walks the elements once, and tagged ends the search for the proxy at the first match: tags "a",
// none, "b" become "a", "proxy", "b". A tag that is not a string reads as empty and so counts as
// none.
Json FullConfigOutbounds(const Json& source) {
  Json outbounds = Json::array();
  if (!source.is_array()) return outbounds;
  bool tagged = false;
  for (const Json& element : source) {
    if (!element.is_object()) continue;
    Json copy = element;
    if (!tagged) {
      const std::string tag = StringMember(copy, "tag");
      if (tag.empty() || tag == "proxy") {
        copy["tag"] = "proxy";
        tagged = true;
      }
    }
    outbounds.push_back(std::move(copy));
  }
  // Reached when every outbound has some other tag: "a", "b" become "proxy", "b". Without this the
  // rules that name "proxy" would have no target.
  if (!tagged && !outbounds.empty()) outbounds[0]["tag"] = "proxy";
  return outbounds;
}

namespace {

// A VLESS user with a flow (XTLS Vision): such a connection cannot be carried inside TCP mux.
bool HasFlow(const Json& outbound) {
  const auto settings = outbound.find("settings");
  if (settings == outbound.end() || !settings->is_object()) return false;
  const auto vnext = settings->find("vnext");
  if (vnext == settings->end() || !vnext->is_array()) return false;
  for (const Json& server : *vnext) {
    if (!server.is_object() || !server.contains("users") || !server["users"].is_array()) continue;
    for (const Json& user : server["users"]) {
      if (!StringMember(user, "flow").empty()) return true;
    }
  }
  return false;
}

}  // namespace

Json PrepareProxyOutbound(const ParsedNode& node, bool mux, bool insecure, bool fragment) {
  Json out = OutboundForCore(node.outbound.is_object() ? node.outbound : Json::object(), KnownCoreVersion.load());
  if (!out.contains("tag")) out["tag"] = "proxy";
  if (mux && HasFlow(out)) {
    // TCP stays out of mux (a negative concurrency); UDP still goes over XUDP.
    out["mux"] = {{"enabled", true}, {"concurrency", -1}, {"xudpConcurrency", 16}, {"xudpProxyUDP443", "reject"}};
  } else if (mux) {
    out["mux"] = {{"enabled", true}, {"concurrency", 8}};
  } else {
    out.erase("mux");
  }
  auto stream = out.find("streamSettings");
  if (stream != out.end() && stream->is_object()) {
    Json s = *stream;
    if (StringMember(s, "security") == "tls") {
      // The user's switch decides, not the key: an allowInsecure from the link is dropped unless
      // the switch is on and the core still accepts the option.
      if (insecure && CoreSupportsAllowInsecure.load()) {
        ObjectMember(s, "tlsSettings")["allowInsecure"] = true;
      } else {
        auto tls = s.find("tlsSettings");
        if (tls != s.end() && tls->is_object()) tls->erase("allowInsecure");
      }
    }
    if (fragment) ObjectMember(s, "sockopt")["dialerProxy"] = "fragment-out";
    *stream = std::move(s);
  }
  return out;
}

void AddTrafficCounters(Json& doc, int32_t port) {
  doc["stats"] = Json::object();
  doc["policy"]["system"] = {{"statsInboundUplink", true},
                             {"statsInboundDownlink", true},
                             {"statsOutboundUplink", true},
                             {"statsOutboundDownlink", true}};
  // The tag as well as the address: a core that knows metrics but not its listen member still
  // starts (it needs one of the two), and simply serves nothing there.
  doc["metrics"] = {{"tag", kMetricsTag}, {"listen", "127.0.0.1:" + std::to_string(port)}};
}

Json BuildCoreConfig(const ParsedNode& node, const Settings& settings, const InboundPorts& ports) {
  Json doc = Json::object();
  doc["log"] = {{"loglevel", "warning"}};
  doc["inbounds"] = Inbounds(settings, ports);

  const bool ipv4 = settings.ip_prefer == "ipv4";
  const bool ipv6 = settings.ip_prefer == "ipv6";
  if (!settings.dns.empty()) {
    doc["dns"] = {{"queryStrategy", ipv4 ? "UseIPv4" : ipv6 ? "UseIPv6" : "UseIP"},
                  {"servers", {settings.dns, "localhost"}}};
  }

  Json outbounds;
  if (node.is_full_config && node.full_config.is_object() && node.full_config.contains("outbounds")) {
    outbounds = FullConfigOutbounds(node.full_config["outbounds"]);
  } else {
    outbounds = Json::array({PrepareProxyOutbound(node, settings.mux, settings.insecure, settings.fragment)});
  }
  if (settings.fragment && !HasOutboundTagged(outbounds, "fragment-out")) {
    outbounds.push_back({{"tag", "fragment-out"},
                         {"protocol", "freedom"},
                         {"settings", {{"fragment", FragmentSettings()}}},
                         {"streamSettings", {{"sockopt", {{"tcpNoDelay", true}}}}}});
  }
  if (!HasOutboundTagged(outbounds, "direct")) {
    // With fragmentation on, direct connections are fragmented too.
    Json direct_settings = Json::object();
    if (settings.fragment) direct_settings["fragment"] = FragmentSettings();
    outbounds.push_back({{"tag", "direct"}, {"protocol", "freedom"}, {"settings", std::move(direct_settings)}});
  }
  if (!HasOutboundTagged(outbounds, "block")) {
    outbounds.push_back({{"tag", "block"}, {"protocol", "blackhole"}, {"settings", Json::object()}});
  }
  doc["outbounds"] = std::move(outbounds);

  doc["routing"] = {{"domainStrategy", ipv4 ? "UseIPv4" : ipv6 ? "UseIPv6" : "IPIfNonMatch"},
                    {"rules", Rules(settings)}};
  if (ports.metrics_port > 0) AddTrafficCounters(doc, ports.metrics_port);
  return doc;
}

}  // namespace velmora
