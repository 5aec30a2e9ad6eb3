// ParseKey on keys of every scheme: the node and outbound each yields, and every refusal text.
#include <gtest/gtest.h>

#include "keys/share_link.h"
#include "base/text.h"

namespace velmora {
namespace {

// Feeds ParseKey whole keys, written as plain links or wrapped in base64, and compares the
// returned node or the error text with tables. A link key yields a node with an outbound and a
// null full_config; a json key yields the reverse and keeps the config whole. ParseKey reports
// through a return value and an error string: on success the string stays as the caller left it,
// so two of the tables start it with a marker and check it after the call.
std::string Vmess(const std::string& json) { return "vmess://" + Base64Encode(json); }
// The text need not be a valid config: the refusal table also wraps an array and an object with
// trailing text, to pass the base64 step and reach the JSON checks.
std::string JsonKey(const std::string& json) { return "json://" + Base64Encode(json); }

struct HappyCase {
  std::string key;
  std::string name, protocol, address;
  int32_t port;
  bool udp;
  std::string outbound;  // expected outbound as JSON text
};

TEST(ParseKey, SchemeHappyPaths) {
  const HappyCase cases[] = {
      {"vless://uu-id@example.com:443?security=tls&type=ws&path=%2Fws&host=cdn.example.com&sni=s.example.com"
       "&flow=xtls-rprx-vision#%F0%9F%87%A9%F0%9F%87%AA%20Berlin",
       "Berlin", "vless", "example.com", 443, false,
       R"({"protocol":"vless","tag":"proxy",
           "settings":{"vnext":[{"address":"example.com","port":443,
                                 "users":[{"id":"uu-id","encryption":"none","flow":"xtls-rprx-vision"}]}]},
           "streamSettings":{"network":"ws","security":"tls",
             "tlsSettings":{"serverName":"s.example.com","fingerprint":"chrome","allowInsecure":false},
             "wsSettings":{"path":"/ws","host":"cdn.example.com"}}})"},
      {"VLESS://a%40b@h.com:8443?encryption=mlkem", "h.com:8443", "vless", "h.com", 8443, false,
       R"({"protocol":"vless","tag":"proxy",
           "settings":{"vnext":[{"address":"h.com","port":8443,"users":[{"id":"a@b","encryption":"mlkem"}]}]},
           "streamSettings":{"network":"tcp","security":"none"}})"},
      {"trojan://pa%3Ass@t.example:443#A+B", "A+B", "trojan", "t.example", 443, false,
       R"({"protocol":"trojan","tag":"proxy",
           "settings":{"servers":[{"address":"t.example","port":443,"password":"pa:ss"}]},
           "streamSettings":{"network":"tcp","security":"tls",
             "tlsSettings":{"serverName":"t.example","fingerprint":"chrome","allowInsecure":false}}})"},
      {Vmess(R"({"v":"2","ps":"VM node","add":"v.example","port":"443","id":"vid","aid":"0","scy":"aes-128-gcm",
                 "net":"grpc","type":"none","host":"","path":"svc","tls":"tls","sni":"sni.example","alpn":"h2,http/1.1"})"),
       "VM node", "vmess", "v.example", 443, false,
       R"({"protocol":"vmess","tag":"proxy",
           "settings":{"vnext":[{"address":"v.example","port":443,
                                 "users":[{"id":"vid","alterId":0,"security":"aes-128-gcm"}]}]},
           "streamSettings":{"network":"grpc","security":"tls",
             "tlsSettings":{"serverName":"sni.example","fingerprint":"chrome","allowInsecure":false,
                            "alpn":["h2","http/1.1"]},
             "grpcSettings":{"serviceName":"svc","multiMode":false}}})"},
      {"ss://" + Base64Encode("chacha20-ietf-poly1305:pw") + "@s.example:8388/?outline=1#SS%20one", "SS one",
       "shadowsocks", "s.example", 8388, false,
       R"({"protocol":"shadowsocks","tag":"proxy",
           "settings":{"servers":[{"address":"s.example","port":8388,"method":"chacha20-ietf-poly1305","password":"pw"}]}})"},
      {"ss://aes-256-gcm:p%40w@[::1]:8388?plugin=", "::1:8388", "shadowsocks", "::1", 8388, false,
       R"({"protocol":"shadowsocks","tag":"proxy",
           "settings":{"servers":[{"address":"::1","port":8388,"method":"aes-256-gcm","password":"p@w"}]}})"},
      {"ss://" + Base64Encode("aes-128-gcm:p:w@old.example:443") + "#Old", "Old", "shadowsocks", "old.example",
       443, false,
       R"({"protocol":"shadowsocks","tag":"proxy",
           "settings":{"servers":[{"address":"old.example","port":443,"method":"aes-128-gcm","password":"p:w"}]}})"},
      {"hysteria2://secret@h2.example:443,8443-8450/?sni=x.example&alpn=h3,h2&insecure=1&pinSHA256=AB:cd:EF",
       "h2.example:443", "hysteria2", "h2.example", 443, true,
       R"({"protocol":"hysteria","tag":"proxy","settings":{"version":2,"address":"h2.example","port":443},
           "streamSettings":{"network":"hysteria","security":"tls",
             "tlsSettings":{"serverName":"x.example","allowInsecure":true,"alpn":["h3","h2"],
                            "pinnedPeerCertSha256":"abcdef"},
             "hysteriaSettings":{"version":2,"auth":"secret","udphop":{"port":"443,8443-8450"}}}})"},
      {"hy2://@h.example:5000", "h.example:5000", "hysteria2", "h.example", 5000, true,
       R"({"protocol":"hysteria","tag":"proxy","settings":{"version":2,"address":"h.example","port":5000},
           "streamSettings":{"network":"hysteria","security":"tls",
             "tlsSettings":{"serverName":"h.example","allowInsecure":false,"alpn":["h3"]},
             "hysteriaSettings":{"version":2,"auth":""}}})"},
  };
  for (const auto& c : cases) {
    Message error = "unchanged";
    const auto node = ParseKey("  " + c.key + "\r\n", error);
    ASSERT_TRUE(node) << c.key << ": " << error.Ru();
    EXPECT_EQ(error, "unchanged") << c.key;
    EXPECT_EQ(node->name, c.name) << c.key;
    EXPECT_EQ(node->protocol, c.protocol) << c.key;
    EXPECT_EQ(node->address, c.address) << c.key;
    EXPECT_EQ(node->port, c.port) << c.key;
    EXPECT_EQ(node->udp, c.udp) << c.key;
    EXPECT_FALSE(node->is_full_config) << c.key;
    EXPECT_TRUE(node->full_config.is_null()) << c.key;
    EXPECT_EQ(node->outbound, Json::parse(c.outbound)) << c.key << "\n" << node->outbound.dump();
  }
}

TEST(ParseKey, RefusalTexts) {
  struct Case {
    std::string key;
    Message error;
  };
  const Case cases[] = {
      {"", Message(TextId::UnsupportedKeyFormat)},
      {"http://h:1", Message(TextId::UnsupportedKeyFormat)},
      {"vless:/x@h:1", Message(TextId::UnsupportedKeyFormat)},
      {"vless://", Message(TextId::LinkNoPort)},
      {"vless://@h.com:443", Message(TextId::NoUserUuid)},
      {"vless://h.com:443", Message(TextId::NoUserUuid)},
      {"vless://id@h.com", Message(TextId::LinkNoPort)},
      {"vless://id@:443", Message(TextId::LinkNoHost)},
      {"vless://id@h:443?security=xtls", Message(TextId::UnknownSecurity, "xtls")},
      {"vless://id@h:443?security=reality&sni=a", Message(TextId::RealityNoPublicKey)},
      {"vless://id@h:443?type=quic", Message(TextId::UnknownTransport, "quic")},
      {"trojan://@h:443", Message(TextId::NoTrojanPassword)},
      {"trojan://pw@h:443?security=Reality&pbk=", Message(TextId::RealityNoPublicKey)},
      {"vmess://not*base64", Message(TextId::VmessBadBase64)},
      {"vmess://" + Base64Encode("[1,2]"), Message(TextId::VmessNotJson)},
      {"vmess://" + Base64Encode("{\"add\":\"h\",\"port\":1,}"), Message(TextId::VmessNotJson)},
      {"vmess://" + Base64Encode("{/*c*/\"add\":\"h\",\"port\":1}"), Message(TextId::VmessNotJson)},  // no comments
      {Vmess(R"({"add":"","port":443})"), Message(TextId::VmessNoAddress)},
      {Vmess(R"({"add":"h","port":443.0})"), Message(TextId::VmessNoAddress)},
      {Vmess(R"({"add":"h","port":"0"})"), Message(TextId::VmessNoAddress)},
      {Vmess(R"({"add":"h","port":70000})"), Message(TextId::VmessNoAddress)},
      {Vmess(R"({"add":"h"})"), Message(TextId::VmessNoAddress)},
      {Vmess(R"({"add":"h","port":1,"net":"quic"})"), Message(TextId::UnknownTransport, "quic")},
      {"ss://%%%", Message(TextId::SsUndecodable)},
      {"ss://" + Base64Encode("aes-128-gcm:pw-h:1"), Message(TextId::SsUndecodable)},
      {"ss://" + Base64Encode("aes-128-gcm:pw@h"), Message(TextId::LinkNoPort)},
      {"ss://aes:pw@h:1?plugin=v2ray-plugin%3Bmode%3Dws", Message(TextId::SsPluginsUnsupported)},
      {"ss://not*base64@h:1", Message(TextId::SsBadUserinfo)},
      {"ss://" + Base64Encode("nocolon") + "@h:1", Message(TextId::SsNoMethod)},
      {"ss://@h:1", Message(TextId::SsNoMethod)},
      {"hy2://pw@h:443?obfs=salamander", Message(TextId::Hy2SalamanderNeedsPassword)},
      {"hy2://pw@h:0", Message(TextId::BadPort, 0)},
      {"json://%%", Message(TextId::JsonKeyBadBase64)},
      {JsonKey("[]"), Message(TextId::JsonKeyNotObject)},
      {JsonKey("{\"outbounds\":[]} trailing"), Message(TextId::JsonKeyNotObject)},
      {JsonKey(R"({"outbounds":[{"protocol":"freedom"},{"protocol":"blackhole"}]})"),
       Message(TextId::ConfigNoProxyOutbound)},
      {JsonKey(R"({"outbounds":[{"protocol":"dns"},{"protocol":"loopback"}]})"),
       Message(TextId::ConfigNoProxyOutbound)},
      {JsonKey(R"({"outbounds":{"protocol":"vless"}})"), Message(TextId::ConfigNoProxyOutbound)},
      {JsonKey(R"({"remarks":"x"})"), Message(TextId::ConfigNoProxyOutbound)},
  };
  for (const auto& c : cases) {
    Message error = "unchanged";
    EXPECT_FALSE(ParseKey(c.key, error)) << c.key;
    EXPECT_EQ(error.Ru(), c.error.Ru()) << c.key;
    EXPECT_EQ(error.En(), c.error.En()) << c.key;
  }
}

TEST(ParseKey, VmessBodyWithAtIsTheLinkForm) {
  Message error;
  const auto node = ParseKey("vmess://aes-128-gcm:id@h.example:443", error);
  ASSERT_TRUE(node) << error.Ru();
  EXPECT_EQ(node->outbound["settings"]["vnext"][0]["users"][0]["id"], "aes-128-gcm:id");
  // The "@" counts only before the fragment.
  const std::string key = Vmess(R"({"add":"h","port":1})") + "#a@b";
  ASSERT_TRUE(ParseKey(key, error));
  EXPECT_EQ(ParseKey(key, error)->name, "a@b");
}

TEST(ParseKey, VmessMembers) {
  struct Case {
    std::string json;
    int32_t port;
    std::string name;
    Json user;
    std::string security;
  };
  const Case cases[] = {
      {R"({"add":"h","port":"443","id":"i"})", 443, "fallback", {{"id", "i"}, {"alterId", 0}, {"security", "auto"}}, "none"},
      {R"({"add":"h","port":443,"aid":"x","ps":""})", 443, "fallback", {{"id", ""}, {"alterId", 0}, {"security", "auto"}}, "none"},
      {R"({"add":"h","port":" 8080 ","aid":64,"scy":"none","tls":"TLS"})", 8080, "fallback",
       {{"id", ""}, {"alterId", 64}, {"security", "none"}}, "none"},
      {R"({"add":"h","port":1,"tls":"reality","pbk":"k","ps":7})", 1, "7",
       {{"id", ""}, {"alterId", 0}, {"security", "auto"}}, "reality"},
  };
  for (const auto& c : cases) {
    Message error;
    const auto node = ParseKey(Vmess(c.json) + "#fallback", error);
    ASSERT_TRUE(node) << c.json << ": " << error.Ru();
    EXPECT_EQ(node->port, c.port) << c.json;
    EXPECT_EQ(node->name, c.name) << c.json;
    EXPECT_EQ(node->outbound["settings"]["vnext"][0]["users"][0], c.user) << c.json;
    EXPECT_EQ(node->outbound["streamSettings"]["security"], c.security) << c.json;
  }
  // Without a fragment and without "ps" the node is named host:port.
  Message error;
  EXPECT_EQ(ParseKey(Vmess(R"({"add":"h","port":2})"), error)->name, "h:2");
}

TEST(ParseKey, VmessBuildsShareLinkParameters) {
  Message error;
  const auto node = ParseKey(Vmess(R"({"add":"h","port":1,"net":"tcp","type":"http","host":"a.com, b.com",
                                       "path":"/x","tls":"tls","fp":"firefox"})"),
                             error);
  ASSERT_TRUE(node) << error.Ru();
  EXPECT_EQ(node->outbound["streamSettings"], Json::parse(R"({"network":"tcp","security":"tls",
      "tlsSettings":{"serverName":"a.com","fingerprint":"firefox","allowInsecure":false},
      "tcpSettings":{"header":{"type":"http","request":{"path":["/x"],"headers":{"Host":["a.com","b.com"]}}}}})"));
  // A gRPC object's path is its service name; "net" is lower-cased by the stream builder.
  const auto grpc = ParseKey(Vmess(R"({"add":"h","port":1,"net":"grpc","path":"svc"})"), error);
  ASSERT_TRUE(grpc);
  EXPECT_EQ(grpc->outbound["streamSettings"]["grpcSettings"]["serviceName"], "svc");
  const auto kcp = ParseKey(Vmess(R"({"add":"h","port":1,"net":"mKCP","type":"wechat-video"})"), error);
  ASSERT_TRUE(kcp) << error.Ru();
  EXPECT_EQ(kcp->outbound["streamSettings"]["network"], "kcp");
  EXPECT_EQ(kcp->outbound["streamSettings"]["kcpSettings"]["header"]["type"], "wechat-video");
}

TEST(ParseKey, SchemesInCapitalsAndRepeatedParameters) {
  Message error;
  const auto node = ParseKey("TROJAN://pw@h:443?sni=first&sni=last&type=ws&type=grpc&serviceName=s", error);
  ASSERT_TRUE(node) << error.Ru();
  EXPECT_EQ(node->outbound["streamSettings"]["tlsSettings"]["serverName"], "last");
  EXPECT_EQ(node->outbound["streamSettings"]["network"], "grpc");
  for (const char* key : {"VMESS://", "SS://", "HY2://", "Hysteria2://", "JSON://"}) {
    error = {};
    EXPECT_FALSE(ParseKey(key, error));
    EXPECT_NE(error, Message(TextId::UnsupportedKeyFormat).Ru()) << key;
  }
  const auto ipv6 = ParseKey("vless://id@[2001:db8::1]:443", error);
  ASSERT_TRUE(ipv6);
  EXPECT_EQ(ipv6->address, "2001:db8::1");
  EXPECT_EQ(ipv6->name, "2001:db8::1:443");
  EXPECT_EQ(ipv6->outbound["settings"]["vnext"][0]["address"], "2001:db8::1");
}

TEST(ParseKey, JsonKeys) {
  struct Case {
    std::string config;
    std::string name, protocol, address;
    int32_t port;
    bool udp;
  };
  const Case cases[] = {
      {R"({"remarks":"🇩🇪 Frankfurt","outbounds":[{"protocol":"freedom","settings":{"address":"x","port":1}},
          {"protocol":"vless","settings":{"vnext":[{"address":"v.example","port":443}]}}]})",
       "Frankfurt", "vless", "v.example", 443, false},
      {R"({"outbounds":[{"protocol":"trojan","settings":{"servers":[{"address":"t.example","port":8443}]}}]})",
       "t.example:8443", "trojan", "t.example", 8443, false},
      {R"({"outbounds":[{"protocol":"hysteria","settings":{"address":"h.example","port":"443"}}]})",
       "h.example:0", "hysteria", "h.example", 0, true},
      {R"({"outbounds":[{"protocol":"wireguard","settings":{"peers":[]}}]})", "JSON:0", "wireguard", "", 0, true},
      {R"({"outbounds":[{"tag":"x"}]})", "JSON:0", "json", "", 0, false},
      {R"({"outbounds":[{"protocol":"vmess","settings":{"vnext":[],"servers":[{"address":"s","port":-1}]}}]})",
       "s:-1", "vmess", "s", -1, false},
      // Members of unexpected types are skipped or read as missing.
      {R"({"remarks":5,"outbounds":[7,"x",null,{"protocol":3},{"protocol":"vless","settings":[1]}]})",
       "JSON:0", "vless", "", 0, false},
      {R"({"remarks":{"a":1},"outbounds":[{"protocol":"vless","settings":{"vnext":[5]}}]})", "JSON:0", "vless", "",
       0, false},
      {R"({"outbounds":[{"protocol":"vless","settings":{"vnext":[{"address":7,"port":4294967296}]}}]})", "JSON:0",
       "vless", "", 0, false},
      {R"({"outbounds":[{"protocol":"vless","settings":{"vnext":"x","address":null,"port":9}}]})", "JSON:9",
       "vless", "", 9, false},
  };
  for (const auto& c : cases) {
    Message error;
    const auto node = ParseKey(JsonKey(c.config), error);
    ASSERT_TRUE(node) << c.config << ": " << error.Ru();
    EXPECT_EQ(node->name, c.name) << c.config;
    EXPECT_EQ(node->protocol, c.protocol) << c.config;
    EXPECT_EQ(node->address, c.address) << c.config;
    EXPECT_EQ(node->port, c.port) << c.config;
    EXPECT_EQ(node->udp, c.udp) << c.config;
    EXPECT_TRUE(node->is_full_config);
    EXPECT_TRUE(node->outbound.is_null());
    EXPECT_EQ(node->full_config, Json::parse(c.config)) << c.config;
  }
}

TEST(FindProxyOutbound, SkipsLocalAndOddOutbounds) {
  // The vless entry wins as the first proxy, so the later trojan entry is not considered; the
  // number 1 and the array used as a protocol are passed over without an error.
  const Json config = Json::parse(R"({"outbounds":[{"protocol":"dns"},1,{"protocol":["vless"]},
                                      {"protocol":"loopback"},{"protocol":"vless","tag":"p"},{"protocol":"trojan"}]})");
  const Json* outbound = FindProxyOutbound(config);
  ASSERT_NE(outbound, nullptr);
  EXPECT_EQ((*outbound)["tag"], "p");
  // Nothing to find gives a null pointer, and so do an outbounds member that is not an array and a
  // root that is not an object.
  EXPECT_EQ(FindProxyOutbound(Json::parse(R"({"outbounds":[{"protocol":"freedom"}]})")), nullptr);
  EXPECT_EQ(FindProxyOutbound(Json::parse(R"({"outbounds":"vless"})")), nullptr);
  EXPECT_EQ(FindProxyOutbound(Json::parse("[1]")), nullptr);
}

}  // namespace
}  // namespace velmora
