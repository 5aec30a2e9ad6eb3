// The latency-probe document: an HTTP inbound on the given port routed to the node's outbound.
#include "keys/probe_config.h"

#include <string>

#include "keys/config_builder.h"

namespace velmora {
namespace {

std::string StringMember(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Outbounds that carry no proxy traffic; a probe has no use for them.
bool IsLocalProtocol(const std::string& protocol) {
  return protocol == "freedom" || protocol == "blackhole" || protocol == "dns" || protocol == "loopback";
}

}  // namespace

namespace {

// The node's outbounds for a probe, the one to measure through tagged "proxy".
Json ProbeOutbounds(const ParsedNode& node) {
  Json outbounds = Json::array();
  if (node.is_full_config && node.full_config.is_object() && node.full_config.contains("outbounds")) {
    const Json& source = node.full_config["outbounds"];
    // Only the outbounds that can carry the probe, without mux; one of them becomes the proxy as
    // in the connection document.
    Json usable = Json::array();
    if (source.is_array()) {
      for (const Json& element : source) {
        if (!element.is_object() || IsLocalProtocol(StringMember(element, "protocol"))) continue;
        Json copy = element;
        copy.erase("mux");
        usable.push_back(std::move(copy));
      }
    }
    outbounds = FullConfigOutbounds(usable);
  } else {
    outbounds.push_back(PrepareProxyOutbound(node, false, false, false));
  }
  if (outbounds.empty()) {
    // Nothing usable: the rule still needs its target, and every probe request then fails.
    outbounds.push_back({{"tag", "proxy"}, {"protocol", "blackhole"}, {"settings", Json::object()}});
  }
  return outbounds;
}

Json HttpInbound(const std::string& tag, int32_t port) {
  return Json{{"tag", tag}, {"port", port}, {"listen", "127.0.0.1"}, {"protocol", "http"}, {"settings", Json::object()}};
}

Json Rule(const std::string& inbound, const std::string& outbound) {
  return Json{{"type", "field"}, {"inboundTag", Json::array({inbound})}, {"outboundTag", outbound}};
}

Json ProbeDocument(Json inbounds, Json outbounds, Json rules) {
  Json doc = Json::object();
  doc["log"] = {{"loglevel", "none"}};
  doc["dns"] = {{"servers", {"1.1.1.1", "8.8.8.8"}}};
  doc["inbounds"] = std::move(inbounds);
  doc["outbounds"] = std::move(outbounds);
  doc["routing"] = {{"domainStrategy", "AsIs"}, {"rules", std::move(rules)}};
  return doc;
}

}  // namespace

Json BuildProbeConfig(const ParsedNode& node, int32_t port) {
  return ProbeDocument(Json::array({HttpInbound("http-in", port)}), ProbeOutbounds(node),
                       Json::array({Rule("http-in", "proxy")}));
}

bool ProbeBatchable(const ParsedNode& node) { return !node.is_full_config; }

Json BuildProbeBatchConfig(const std::vector<ProbeBatchEntry>& entries) {
  Json inbounds = Json::array();
  Json outbounds = Json::array();
  Json rules = Json::array();
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string n = std::to_string(i);
    Json outbound = ProbeOutbounds(*entries[i].node)[0];
    outbound["tag"] = "proxy-" + n;
    inbounds.push_back(HttpInbound("http-in-" + n, entries[i].port));
    outbounds.push_back(std::move(outbound));
    rules.push_back(Rule("http-in-" + n, "proxy-" + n));
  }
  return ProbeDocument(std::move(inbounds), std::move(outbounds), std::move(rules));
}

}  // namespace velmora
