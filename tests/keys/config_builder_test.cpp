// Connection and probe documents built from hand-made nodes of the shapes the key parser yields.
#include "keys/config_builder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "keys/core_diagnostics.h"
#include "keys/probe_config.h"
#include "keys/share_link.h"
#include "base/text.h"

namespace velmora {
namespace {

// The third argument turns off exceptions, so bad text gives a discarded value. EXPECT records the
// failure with the text, but the value is still returned and the calling test goes on with it.
Json J(const char* text) {
  Json value = Json::parse(text, nullptr, false);
  EXPECT_FALSE(value.is_discarded()) << text;
  return value;
}

// A VLESS+TLS+WS node as a share link gives it (allowInsecure comes from the link's flag).
ParsedNode VlessTlsNode(bool link_insecure = false) {
  ParsedNode n;
  n.name = "Node";
  n.protocol = "vless";
  n.address = "vpn.example.com";
  n.port = 443;
  n.outbound = J(R"({"protocol":"vless","tag":"proxy",
    "settings":{"vnext":[{"address":"vpn.example.com","port":443,
      "users":[{"id":"11111111-2222-3333-4444-555555555555","encryption":"none"}]}]},
    "streamSettings":{"network":"ws","security":"tls",
      "tlsSettings":{"serverName":"vpn.example.com","fingerprint":"chrome","allowInsecure":false},
      "wsSettings":{"path":"/ws","host":"cdn.example.com"}}})");
  // The member is written for both values, so it is present even when the flag is false. Tests
  // that expect it to be gone therefore prove a removal, not that it was missing from the start.
  n.outbound["streamSettings"]["tlsSettings"]["allowInsecure"] = link_insecure;
  return n;
}

// This outbound has no streamSettings at all, which makes it the node for cases where an option
// has nowhere to attach.
ParsedNode ShadowsocksNode() {
  ParsedNode n;
  n.name = "ss";
  n.protocol = "shadowsocks";
  n.address = "1.2.3.4";
  n.port = 8388;
  n.outbound = J(R"({"protocol":"shadowsocks","tag":"proxy","settings":{"servers":[
    {"address":"1.2.3.4","port":8388,"method":"aes-256-gcm","password":"pw"}]}})");
  return n;
}

// The outbounds come as text so that a test can pass odd shapes, such as an object in place of the
// array or elements that are not objects. The single outbound member stays at its default, since
// the configuration travels in full_config.
ParsedNode FullConfigNode(const char* outbounds) {
  ParsedNode n;
  n.name = "JSON:0";
  n.protocol = "vless";
  n.is_full_config = true;
  n.full_config = Json::object();
  n.full_config["outbounds"] = J(outbounds);
  n.full_config["remarks"] = "cfg";
  return n;
}

Settings Defaults() {
  return Settings{};  // the initial settings: mixed, 1.1.1.1, adblock, ipv4, proxy mode, the rest off
}

// HTTP port first, SOCKS port second. The third member, the counters port, is left at its default,
// and documents built from this value carry no stats, policy or metrics.
const InboundPorts kPorts{10808, 10809};

std::vector<std::string> Tags(const Json& doc) {
  std::vector<std::string> tags;
  for (const Json& o : doc["outbounds"]) tags.push_back(o.value("tag", std::string("<none>")));
  return tags;
}

// Keeps the order of the rules, because the core applies the first rule that matches: the same
// targets in another order would be a different routing.
std::vector<std::string> RuleTargets(const Json& doc) {
  std::vector<std::string> targets;
  for (const Json& r : doc["routing"]["rules"]) targets.push_back(r["outboundTag"].get<std::string>());
  return targets;
}

// Sets the process-wide capability flag for one test and puts it back afterwards.
class CapabilityFlag {
 public:
  // The old value is read in the initializer list, before the body overwrites it. Restoring in the
  // destructor also covers a test that leaves early through a failed ASSERT.
  explicit CapabilityFlag(bool value) : saved_(CoreSupportsAllowInsecure.load()) { CoreSupportsAllowInsecure = value; }
  ~CapabilityFlag() { CoreSupportsAllowInsecure = saved_; }

 private:
  bool saved_;
};

TEST(BuildCoreConfig, DefaultSettingsWithVless) {
  const ParsedNode node = VlessTlsNode();
  const Json doc = BuildCoreConfig(node, Defaults(), kPorts);

  EXPECT_EQ(doc["log"], J(R"({"loglevel":"warning"})"));
  EXPECT_EQ(doc["inbounds"], J(R"([
    {"tag":"http-in","port":10808,"listen":"127.0.0.1","protocol":"http","settings":{}},
    {"tag":"socks-in","port":10809,"listen":"127.0.0.1","protocol":"socks","settings":{"auth":"noauth","udp":true}}])"));
  EXPECT_EQ(doc["dns"], J(R"({"queryStrategy":"UseIPv4","servers":["1.1.1.1","localhost"]})"));

  // ASSERT, because the lines below index these elements. The proxy has to come first: the core
  // sends traffic that no rule matches to the first outbound.
  ASSERT_EQ(Tags(doc), (std::vector<std::string>{"proxy", "direct", "block"}));
  Json expected_proxy = node.outbound;
  // The node carries allowInsecure as false, and even that is dropped: with the switch off the
  // member is removed whatever its value.
  expected_proxy["streamSettings"]["tlsSettings"].erase("allowInsecure");
  EXPECT_EQ(doc["outbounds"][0], expected_proxy);
  EXPECT_EQ(doc["outbounds"][1], J(R"({"tag":"direct","protocol":"freedom","settings":{}})"));
  EXPECT_EQ(doc["outbounds"][2], J(R"({"tag":"block","protocol":"blackhole","settings":{}})"));

  EXPECT_EQ(doc["routing"]["domainStrategy"], "UseIPv4");
  const Json& rules = doc["routing"]["rules"];
  // The block rule stands before the two direct rules, so an ad host that also falls under a
  // direct rule is still blocked. The size is asserted first because the constant references below
  // index into the array.
  ASSERT_EQ(rules.size(), 3u);
  // Ads: the two ad categories, then thirteen single domains.
  EXPECT_EQ(rules[0]["type"], "field");
  EXPECT_EQ(rules[0]["outboundTag"], "block");
  const Json& ads = rules[0]["domain"];
  ASSERT_EQ(ads.size(), 15u);
  EXPECT_EQ(ads[0], "geosite:category-ads-all");
  EXPECT_EQ(ads[1], "geosite:google-ads");
  for (size_t i = 2; i < ads.size(); ++i) {
    const std::string entry = ads[i].get<std::string>();
    EXPECT_EQ(entry.rfind("domain:", 0), 0u) << entry;
    // The prefix "domain:" takes 7 characters, so a size above 9 means at least 3 characters of
    // domain follow it. An empty or cut-off entry fails here.
    EXPECT_GT(entry.size(), 9u) << entry;
  }
  EXPECT_EQ(rules[1], J(R"({"type":"field","ip":["geoip:private","geoip:ru"],"outboundTag":"direct"})"));
  EXPECT_EQ(rules[2], J(R"({"type":"field","domain":["geosite:category-ru","regexp:.*\\.ru$","regexp:.*\\.su$",
    "regexp:.*\\.рф$"],"outboundTag":"direct"})"));
  EXPECT_EQ(rules[2]["domain"][1].get<std::string>(), "regexp:.*\\.ru$");  // one backslash in the string

  // Nothing else at the top level.
  std::vector<std::string> members;
  // Names are compared in iteration order and the expected list is alphabetical, so a new
  // top-level member belongs at its sorted place in that list.
  for (auto it = doc.begin(); it != doc.end(); ++it) members.push_back(it.key());
  EXPECT_EQ(members, (std::vector<std::string>{"dns", "inbounds", "log", "outbounds", "routing"}));
}

// One setting drives two fields with separate vocabularies. For a chosen family both get the same
// word, but for every other value here the DNS side gets UseIP while routing gets IPIfNonMatch.
TEST(BuildCoreConfig, AddressPreferenceSetsBothStrategies) {
  struct Case { std::string ip_prefer, query, domain; };
  const Case cases[] = {
      {"ipv4", "UseIPv4", "UseIPv4"},
      {"ipv6", "UseIPv6", "UseIPv6"},
      {"auto", "UseIP", "IPIfNonMatch"},
      {"IPv4", "UseIP", "IPIfNonMatch"},  // only the exact value selects a family
      {"", "UseIP", "IPIfNonMatch"},
  };
  for (const Case& c : cases) {
    Settings s = Defaults();
    s.ip_prefer = c.ip_prefer;
    const Json doc = BuildCoreConfig(VlessTlsNode(), s, kPorts);
    EXPECT_EQ(doc["dns"]["queryStrategy"], c.query) << c.ip_prefer;
    EXPECT_EQ(doc["routing"]["domainStrategy"], c.domain) << c.ip_prefer;
  }
}

TEST(BuildCoreConfig, RouteAndAdblockChooseTheRules) {
  struct Case { std::string route; bool adblock; std::vector<std::string> targets; };
  const Case cases[] = {
      {"global", false, {}},
      {"global", true, {"block"}},
      {"mixed", false, {"direct", "direct"}},
      {"bypass", true, {"block", "direct", "direct"}},
      {"only_blocked", false, {"proxy", "direct"}},
      {"only_blocked", true, {"block", "proxy", "direct"}},
      {"Mixed", false, {}},  // unknown values add nothing
  };
  for (const Case& c : cases) {
    Settings s = Defaults();
    s.route = c.route;
    s.adblock = c.adblock;
    const Json doc = BuildCoreConfig(VlessTlsNode(), s, kPorts);
    // The whole list is compared, so order counts too: with "only_blocked" and adblock on, block
    // must precede proxy, and the direct rule closes the list.
    EXPECT_EQ(RuleTargets(doc), c.targets) << c.route << " adblock=" << c.adblock;
    // Iterating a null value yields nothing, so an empty target list alone would not tell null
    // from []. This check requires a real array even when there are no rules.
    ASSERT_TRUE(doc["routing"]["rules"].is_array());
  }

  Settings s = Defaults();
  s.route = "bypass";
  // "bypass" is a second name for "mixed": the complete documents must be equal, not just their
  // rule targets.
  const Json bypass = BuildCoreConfig(VlessTlsNode(), s, kPorts);
  s.route = "mixed";
  EXPECT_EQ(bypass, BuildCoreConfig(VlessTlsNode(), s, kPorts));

  s.route = "only_blocked";
  s.adblock = false;
  // Held by value on purpose. The indexing returns a reference into a temporary document, which is
  // gone at the end of this statement.
  const Json rules = BuildCoreConfig(VlessTlsNode(), s, kPorts)["routing"]["rules"];
  // The domain rule must come before the direct one, whose two ranges cover every IPv4 and IPv6
  // address. In the other order that catch-all could take connections meant for the proxy.
  EXPECT_EQ(rules, J(R"([
    {"type":"field","domain":["geosite:youtube","geosite:discord","geosite:openai","geosite:google",
      "geosite:twitter","geosite:instagram","geosite:facebook","geosite:telegram","geosite:netflix"],
     "outboundTag":"proxy"},
    {"type":"field","ip":["0.0.0.0/0","::/0"],"outboundTag":"direct"}])"));
}

TEST(BuildCoreConfig, EmptyDnsRemovesTheSection) {
  Settings s = Defaults();
  // An empty setting removes the member itself and does not leave a section with an empty server
  // list. With a value set, the user's server goes first and "localhost", the system resolver,
  // follows as the second entry.
  s.dns = "";
  EXPECT_FALSE(BuildCoreConfig(VlessTlsNode(), s, kPorts).contains("dns"));
  s.dns = "9.9.9.9";
  EXPECT_EQ(BuildCoreConfig(VlessTlsNode(), s, kPorts)["dns"]["servers"], J(R"(["9.9.9.9","localhost"])"));
}

TEST(BuildCoreConfig, LanAccessAndTunMode) {
  Settings s = Defaults();
  s.allow_lan = true;
  s.mode = "tun";
  const Json doc = BuildCoreConfig(VlessTlsNode(), s, kPorts);
  const Json& in = doc["inbounds"];
  ASSERT_EQ(in.size(), 3u);
  // LAN access widens only the HTTP and SOCKS listeners. The tun inbound expected below has no
  // listen member.
  EXPECT_EQ(in[0]["listen"], "0.0.0.0");
  EXPECT_EQ(in[1]["listen"], "0.0.0.0");
  EXPECT_EQ(in[2], J(R"({"tag":"tun-in","protocol":"tun","settings":{"mtu":1350,"inetAddress":["10.0.0.1","fde1:539:1::1"]}})"));

  // TUN changes nothing but the inbounds.
  Settings proxy_mode = s;
  // Copied from s, so LAN access stays on in both documents and the mode is the only difference.
  // Once the inbounds are erased, the rest has to be equal.
  proxy_mode.mode = "proxy";
  Json a = doc, b = BuildCoreConfig(VlessTlsNode(), proxy_mode, kPorts);
  EXPECT_EQ(b["inbounds"].size(), 2u);
  a.erase("inbounds");
  b.erase("inbounds");
  EXPECT_EQ(a, b);

  // The mode is matched by exact case, so "TUN" adds no third inbound.
  s.mode = "TUN";
  EXPECT_EQ(BuildCoreConfig(VlessTlsNode(), s, kPorts)["inbounds"].size(), 2u);
}

// A counters port adds the three members and nothing else; the listener stays on loopback even
// when the inbounds are open to the LAN.
TEST(BuildCoreConfig, ACountersPortAsksForTheCoresTrafficCountersOnLoopbackOnly) {
  Settings s = Defaults();
  s.allow_lan = true;
  Json with = BuildCoreConfig(VlessTlsNode(), s, InboundPorts{10808, 10809, 10810});
  EXPECT_EQ(with["stats"], Json::object());
  EXPECT_EQ(with["policy"], J(R"({"system":{"statsInboundUplink":true,"statsInboundDownlink":true,
    "statsOutboundUplink":true,"statsOutboundDownlink":true}})"));
  EXPECT_EQ(with["metrics"], J(R"({"tag":"metrics","listen":"127.0.0.1:10810"})"));
  EXPECT_EQ(with["inbounds"][0]["listen"], "0.0.0.0");
  // With the three members removed, the document must equal the one built without a counters port.
  // This proves both that nothing else changed and that a build without that port has none of the
  // three.
  for (const char* member : {"stats", "policy", "metrics"}) with.erase(member);
  EXPECT_EQ(with, BuildCoreConfig(VlessTlsNode(), s, kPorts));
}

TEST(PrepareProxyOutbound, MuxIsSetOrRemoved) {
  ParsedNode node = VlessTlsNode();
  node.outbound["mux"] = J(R"({"enabled":true,"concurrency":2})");
  // The three flags after the node are, in order, mux, allow-insecure and fragment. The node's own
  // concurrency of 2 becomes 8, so the object is replaced, not merged.
  EXPECT_EQ(PrepareProxyOutbound(node, true, false, false)["mux"], J(R"({"enabled":true,"concurrency":8})"));
  // Off means removed: a mux object that came with the node does not survive the switch being off.
  EXPECT_FALSE(PrepareProxyOutbound(node, false, false, false).contains("mux"));

  Settings s = Defaults();
  s.mux = true;
  EXPECT_EQ(BuildCoreConfig(VlessTlsNode(), s, kPorts)["outbounds"][0]["mux"], J(R"({"enabled":true,"concurrency":8})"));
  EXPECT_FALSE(BuildCoreConfig(VlessTlsNode(), Defaults(), kPorts)["outbounds"][0].contains("mux"));

  // A missing tag is filled in with "proxy", while a tag the node already has is kept.
  node.outbound.erase("tag");
  EXPECT_EQ(PrepareProxyOutbound(node, false, false, false)["tag"], "proxy");
  node.outbound["tag"] = "mine";
  EXPECT_EQ(PrepareProxyOutbound(node, false, false, false)["tag"], "mine");
}

TEST(PrepareProxyOutbound, TheSwitchAndTheCoreDecideAllowInsecure) {
  // The option is expected exactly when user_switch and core_accepts are both true. The link's
  // flag never decides: {true, false, true} drops the member and {false, true, true} adds it.
  struct Case { bool link_flag, user_switch, core_accepts; bool expect_member; };
  const Case cases[] = {
      {true, false, true, false},   // from the link, switch off: dropped
      {true, true, false, false},   // switch on, core rejects the option: dropped
      {true, true, true, true},
      {false, true, true, true},    // the switch turns it on even when the link did not
      {false, false, true, false},
  };
  for (const Case& c : cases) {
    // Built inside the loop body, so the previous value is back before the next case sets its own.
    CapabilityFlag flag(c.core_accepts);
    const Json out = PrepareProxyOutbound(VlessTlsNode(c.link_flag), false, c.user_switch, false);
    const Json& tls = out["streamSettings"]["tlsSettings"];
    EXPECT_EQ(tls.contains("allowInsecure"), c.expect_member)
        << c.link_flag << c.user_switch << c.core_accepts;
    // When the member is present it must be true. An allowInsecure of false is never written;
    // absence stands for it.
    if (c.expect_member) {
      EXPECT_EQ(tls["allowInsecure"], true);
    }
    EXPECT_EQ(tls["serverName"], "vpn.example.com");  // the rest of the TLS settings stays
  }

  // Needed for the checks below: without a core that accepts the option, the switch would add
  // nothing and the replacement of a bad tlsSettings could not be seen.
  CapabilityFlag flag(true);
  // A TLS outbound without a tlsSettings object gets one.
  ParsedNode bare = VlessTlsNode();
  // A tlsSettings that is not an object cannot take a member, so it is replaced by a new object
  // holding just the option.
  bare.outbound["streamSettings"]["tlsSettings"] = "odd";
  EXPECT_EQ(PrepareProxyOutbound(bare, false, true, false)["streamSettings"]["tlsSettings"],
            J(R"({"allowInsecure":true})"));
  // The object is created only when there is something to put in it; with the switch off no empty
  // tlsSettings appears.
  bare.outbound["streamSettings"].erase("tlsSettings");
  EXPECT_FALSE(PrepareProxyOutbound(bare, false, false, false)["streamSettings"].contains("tlsSettings"));

  // REALITY and plain transports are left alone.
  ParsedNode reality = VlessTlsNode();
  reality.outbound["streamSettings"] = J(R"({"network":"tcp","security":"reality",
    "realitySettings":{"publicKey":"k","serverName":"","show":false}})");
  // Equality with the whole outbound works because the other steps have nothing to do: the node
  // already has a tag, has no mux, and fragment is off.
  EXPECT_EQ(PrepareProxyOutbound(reality, false, true, false), reality.outbound);
}

TEST(BuildCoreConfig, FragmentDialsTheProxyThroughFragmentOut) {
  Settings s = Defaults();
  s.fragment = true;
  const Json doc = BuildCoreConfig(VlessTlsNode(), s, kPorts);
  ASSERT_EQ(Tags(doc), (std::vector<std::string>{"proxy", "fragment-out", "direct", "block"}));
  // dialerProxy makes the core open the proxy's own connection through the outbound with that tag,
  // so the name here and the tag of the added outbound must stay the same.
  EXPECT_EQ(doc["outbounds"][0]["streamSettings"]["sockopt"], J(R"({"dialerProxy":"fragment-out"})"));
  EXPECT_EQ(doc["outbounds"][1], J(R"({"tag":"fragment-out","protocol":"freedom",
    "settings":{"fragment":{"packets":"tlshello","length":"10-20","interval":"10-20"}},
    "streamSettings":{"sockopt":{"tcpNoDelay":true}}})"));
  // Direct traffic is fragmented as well, with the same values but without the tcpNoDelay socket
  // option that fragment-out has.
  EXPECT_EQ(doc["outbounds"][2], J(R"({"tag":"direct","protocol":"freedom",
    "settings":{"fragment":{"packets":"tlshello","length":"10-20","interval":"10-20"}}})"));

  // Shadowsocks has no stream settings to dial through.
  const Json ss = BuildCoreConfig(ShadowsocksNode(), s, kPorts);
  // The outbound stays exactly as it was, yet fragment-out is still added to the document. Its
  // presence depends on the setting, not on whether the proxy dials through it.
  EXPECT_EQ(ss["outbounds"][0], ShadowsocksNode().outbound);
  EXPECT_EQ(Tags(ss), (std::vector<std::string>{"proxy", "fragment-out", "direct", "block"}));

  // An existing sockopt object keeps its members.
  ParsedNode marked = VlessTlsNode();
  marked.outbound["streamSettings"]["sockopt"] = J(R"({"mark":255})");
  EXPECT_EQ(PrepareProxyOutbound(marked, false, false, true)["streamSettings"]["sockopt"],
            J(R"({"mark":255,"dialerProxy":"fragment-out"})"));
}

TEST(BuildCoreConfig, FullConfigKeepsItsOwnOutbounds) {
  struct Case { const char* outbounds; std::vector<std::string> tags; };
  const Case cases[] = {
      // The first untagged outbound is the proxy; a later "proxy" keeps its tag; direct and
      // block exist already and are not added again.
      {R"([{"protocol":"freedom","tag":"direct"},{"protocol":"vless"},{"protocol":"vmess","tag":"proxy"},
          {"protocol":"blackhole","tag":"block"}])",
       {"direct", "proxy", "proxy", "block"}},
      // Nobody qualifies: the first element becomes the proxy.
      {R"([{"protocol":"vless","tag":"main"},{"protocol":"freedom","tag":"direct"}])", {"proxy", "direct", "block"}},
      {R"([{"protocol":"trojan","tag":"proxy"},{"protocol":"vless"}])", {"proxy", "<none>", "direct", "block"}},
      {R"([])", {"direct", "block"}},
      // Elements that are not objects are left out; a tag that is not a string counts as none.
      {R"([5,"text",null,{"protocol":"vless","tag":7}])", {"proxy", "direct", "block"}},
      {R"({"protocol":"vless"})", {"direct", "block"}},
  };
  for (const Case& c : cases) {
    Settings s = Defaults();
    const Json doc = BuildCoreConfig(FullConfigNode(c.outbounds), s, kPorts);
    EXPECT_EQ(Tags(doc), c.tags) << c.outbounds;
  }

  // The per-node switches do not touch a full configuration's outbounds.
  CapabilityFlag flag(true);
  // The node's values are the opposite of the settings below: mux off against on, allowInsecure
  // present against switched off. If a per-node switch were applied here, the comparison would
  // fail.
  ParsedNode node = FullConfigNode(R"([{"protocol":"vless","mux":{"enabled":false},
    "streamSettings":{"security":"tls","tlsSettings":{"allowInsecure":true}}}])");
  Settings s = Defaults();
  s.mux = true;
  s.insecure = false;
  s.fragment = true;
  const Json doc = BuildCoreConfig(node, s, kPorts);
  Json expected = node.full_config["outbounds"][0];
  // The tag is the one permitted change to the outbound, since the routing rules need a "proxy" to
  // name. No sockopt is expected, although fragment is on and fragment-out is added.
  expected["tag"] = "proxy";
  EXPECT_EQ(doc["outbounds"][0], expected);
  EXPECT_EQ(Tags(doc), (std::vector<std::string>{"proxy", "fragment-out", "direct", "block"}));
}

TEST(BuildProbeConfig, BareNodeBehindOneHttpPort) {
  // The core accepts the option and the link asks for it, so its absence from the probe is the
  // builder's doing. BuildProbeConfig takes no settings, so no user switch can bring it back.
  CapabilityFlag flag(true);
  ParsedNode node = VlessTlsNode(true);
  node.outbound["mux"] = J(R"({"enabled":true,"concurrency":8})");
  const Json doc = BuildProbeConfig(node, 21080);

  Json expected_proxy = node.outbound;
  expected_proxy.erase("mux");
  expected_proxy["streamSettings"]["tlsSettings"].erase("allowInsecure");
  Json expected = J(R"({
    "log":{"loglevel":"none"},
    "dns":{"servers":["1.1.1.1","8.8.8.8"]},
    "inbounds":[{"tag":"http-in","port":21080,"listen":"127.0.0.1","protocol":"http","settings":{}}],
    "routing":{"domainStrategy":"AsIs","rules":[{"type":"field","inboundTag":["http-in"],"outboundTag":"proxy"}]}})");
  // Json::array is spelled out because braces around a single Json value can be read as a copy of
  // it instead of an array with one element.
  expected["outbounds"] = Json::array({expected_proxy});
  EXPECT_EQ(doc, expected);
}

TEST(BuildProbeConfig, FullConfigOutbounds) {
  struct Case { const char* outbounds; const char* expected; };
  // Outbounds that reach no server (freedom, blackhole, dns, loopback) are left out and mux is
  // removed from the rest. The proxy is then chosen among what remains: "main" is renamed when
  // alone but keeps its tag when an untagged vmess follows. If nothing remains, a blackhole tagged
  // "proxy" gives the probe's one rule a target. A protocol that is not a string is not filtered
  // out.
  const Case cases[] = {
      {R"([{"protocol":"freedom","tag":"direct"},{"protocol":"vless","mux":{"enabled":true}},{"protocol":"blackhole"}])",
       R"([{"protocol":"vless","tag":"proxy"}])"},
      {R"([{"protocol":"vless","tag":"main"}])", R"([{"protocol":"vless","tag":"proxy"}])"},
      {R"([{"protocol":"vless","tag":"main"},{"protocol":"vmess"}])",
       R"([{"protocol":"vless","tag":"main"},{"protocol":"vmess","tag":"proxy"}])"},
      {R"([{"protocol":"trojan","tag":"proxy"},{"protocol":"vless"}])",
       R"([{"protocol":"trojan","tag":"proxy"},{"protocol":"vless"}])"},
      {R"([{"protocol":"freedom"},{"protocol":"blackhole"},{"protocol":"dns"},{"protocol":"loopback"}])",
       R"([{"tag":"proxy","protocol":"blackhole","settings":{}}])"},
      {R"([7,{"protocol":5,"tag":"x"}])", R"([{"protocol":5,"tag":"proxy"}])"},
  };
  for (const Case& c : cases) {
    const Json doc = BuildProbeConfig(FullConfigNode(c.outbounds), 22000);
    EXPECT_EQ(doc["outbounds"], J(c.expected)) << c.outbounds;
    EXPECT_EQ(doc["inbounds"][0]["port"], 22000);
  }
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// Real keys of every scheme through the parser and both builders.
TEST(BuildersFromKeys, EverySchemeWithFragmentAndInsecure) {
  // Holds its own allowInsecure and an untagged vless after "direct", so it tests both the choice
  // of the proxy and the rule that these outbounds keep their TLS settings.
  const Json full = J(R"({"remarks":"cfg","outbounds":[{"protocol":"freedom","tag":"direct"},
    {"protocol":"vless","settings":{"vnext":[{"address":"j.example.com","port":443,"users":[{"id":"u"}]}]},
     "streamSettings":{"security":"tls","tlsSettings":{"allowInsecure":true}}}]})");
  struct Case {
    std::string key;
    std::string protocol;       // of the proxy outbound
    bool dialer;                // fragment routes the proxy through fragment-out
    std::vector<std::string> tags;  // connection document, fragment and insecure on
  };
  // In the last case the configuration's outbounds keep their places and only the missing ones are
  // appended: direct is already there, so fragment-out and block follow the proxy.
  const Case cases[] = {
      {"vless://id@v.example.com:443?security=tls&type=ws&allowInsecure=1#v", "vless", true,
       {"proxy", "fragment-out", "direct", "block"}},
      {"trojan://pw@t.example.com:443?allowInsecure=1#t", "trojan", true, {"proxy", "fragment-out", "direct", "block"}},
      {"vmess://" + Base64Encode(R"({"add":"m.example.com","port":443,"id":"id","tls":"tls","net":"ws"})"), "vmess",
       true, {"proxy", "fragment-out", "direct", "block"}},
      {"ss://" + Base64Encode("aes-256-gcm:pw") + "@1.2.3.4:8388#s", "shadowsocks", false,
       {"proxy", "fragment-out", "direct", "block"}},
      {"hy2://auth@h.example.com:443,444?insecure=1#h", "hysteria", true, {"proxy", "fragment-out", "direct", "block"}},
      {EncodeJsonKey(full), "vless", false, {"direct", "proxy", "fragment-out", "block"}},
  };
  CapabilityFlag flag(true);
  for (const Case& c : cases) {
    Message error;
    const std::optional<ParsedNode> node = ParseKey(c.key, error);
    // A key that does not parse ends the test here, before the optional is dereferenced below.
    ASSERT_TRUE(node) << c.key << ": " << error.Ru();

    Settings s = Defaults();
    s.fragment = true;
    s.insecure = true;
    const Json doc = BuildCoreConfig(*node, s, kPorts);
    EXPECT_EQ(Tags(doc), c.tags) << c.key;
    const Json* proxy = nullptr;
    for (const Json& o : doc["outbounds"]) {
      // The first match wins, as a full configuration may hold a second "proxy". The pointer
      // refers into doc, which is constant and lives to the end of this iteration.
      if (o["tag"] == "proxy" && !proxy) proxy = &o;
    }
    ASSERT_NE(proxy, nullptr) << c.key;
    EXPECT_EQ((*proxy)["protocol"], c.protocol) << c.key;
    // value() supplies an empty object for Shadowsocks, which has no stream settings, so the
    // checks below work without a special case.
    const Json stream = proxy->value("streamSettings", Json::object());
    EXPECT_EQ(stream.contains("sockopt"), c.dialer) << c.key;
    if (stream.value("security", "") == "tls") {
      EXPECT_EQ(stream["tlsSettings"]["allowInsecure"], true) << c.key;
    }

    // Switch off: an allowInsecure from a share link goes, in the connection document and in the
    // probe; a full configuration's own outbounds are never changed.
    const Json plain = BuildCoreConfig(*node, Defaults(), kPorts);
    const Json probe = BuildProbeConfig(*node, 21080);
    ASSERT_EQ(probe["routing"]["rules"][0]["outboundTag"], "proxy");
    for (const Json* d : {&plain, &probe}) {
      bool any_insecure = false;
      for (const Json& o : (*d)["outbounds"]) {
        // The chained defaults let outbounds without stream or TLS settings, such as direct and
        // block, count as having no allowInsecure.
        const Json tls = o.value("streamSettings", Json::object()).value("tlsSettings", Json::object());
        any_insecure = any_insecure || tls.contains("allowInsecure");
      }
      // One comparison checks both directions: the five share links must end up without the
      // option, and the JSON key must still have it in both documents.
      EXPECT_EQ(any_insecure, node->is_full_config) << c.key << "\n" << d->dump();
    }
  }
}

}  // namespace
}  // namespace velmora
