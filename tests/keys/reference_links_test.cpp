// Keys as the formats' own documents and other clients' test suites write them, with the fields
// those references state. The links are quoted from: the VLESS/VMess share-link proposal of the
// Xray project (its examples section), the legacy VMess JSON as v2rayN writes it (its format
// wiki), SIP002 and SIP008 of Shadowsocks, the Hysteria 2 URI scheme page, mihomo's converter
// tests and hiddify's ray2sing tests.
#include <gtest/gtest.h>

#include "support/test_paths.h"

#include "base/text.h"
#include "keys/key_list.h"
#include "keys/share_link.h"

namespace velmora {
namespace {

// One stated field: a JSON pointer into the node's outbound and the value found there.
struct Field {
  std::string pointer;
  Json value;
};

struct Reference {
  std::string key;
  std::string name, protocol, address;
  int32_t port;
  std::vector<Field> fields;
};

void ExpectReferences(const std::vector<Reference>& table) {
  for (const Reference& r : table) {
    Message error;
    const std::optional<ParsedNode> node = ParseKey(r.key, error);
    ASSERT_TRUE(node) << r.key << ": " << error.Ru();
    EXPECT_EQ(node->name, r.name) << r.key;
    EXPECT_EQ(node->protocol, r.protocol) << r.key;
    EXPECT_EQ(node->address, r.address) << r.key;
    EXPECT_EQ(node->port, r.port) << r.key;
    for (const Field& f : r.fields) {
      const Json::json_pointer pointer(f.pointer);
      ASSERT_TRUE(node->outbound.contains(pointer)) << r.key << ": no " << f.pointer << " in " << node->outbound.dump();
      EXPECT_EQ(node->outbound[pointer], f.value) << r.key << ": " << f.pointer;
    }
  }
}

constexpr const char* kUser = "/settings/vnext/0/users/0";

TEST(ReferenceLinks, StandardVmessUrlForm) {
  const std::string user = kUser;
  ExpectReferences({
      {"vmess://99c80931-f3f1-4f84-bffd-6eed6030f53d@qv2ray.net:31415?encryption=none#VMessTCPNaked",
       "VMessTCPNaked", "vmess", "qv2ray.net", 31415,
       {{user + "/id", "99c80931-f3f1-4f84-bffd-6eed6030f53d"},
        {user + "/security", "none"},
        {user + "/alterId", 0},
        {"/streamSettings/network", "tcp"},
        {"/streamSettings/security", "none"}}},
      {"vmess://f08a563a-674d-4ffb-9f02-89d28aec96c9@qv2ray.net:9265#VMessTCPAuto", "VMessTCPAuto", "vmess",
       "qv2ray.net", 9265, {{user + "/security", "auto"}}},
      {"vmess://5dc94f3a-ecf0-42d8-ae27-722a68a6456c@qv2ray.net:35897?encryption=aes-128-gcm#VMessTCPAES",
       "VMessTCPAES", "vmess", "qv2ray.net", 35897, {{user + "/security", "aes-128-gcm"}}},
      {"vmess://136ca332-f855-4b53-a7cc-d9b8bff1a8d7@qv2ray.net:9323?encryption=none&security=tls#VMessTCPTLSNaked",
       "VMessTCPTLSNaked", "vmess", "qv2ray.net", 9323,
       {{user + "/security", "none"},
        {"/streamSettings/security", "tls"},
        {"/streamSettings/tlsSettings/serverName", "qv2ray.net"}}},
      {"vmess://be5459d9-2dc8-4f47-bf4d-8b479fc4069d@qv2ray.net:8462?security=tls#VMessTCPTLS", "VMessTCPTLS",
       "vmess", "qv2ray.net", 8462, {{user + "/security", "auto"}, {"/streamSettings/security", "tls"}}},
      {"vmess://c7199cd9-964b-4321-9d33-842b6fcec068@qv2ray.net:64338?encryption=none&security=tls&sni=fastgit.org"
       "#VMessTCPTLSSNI",
       "VMessTCPTLSSNI", "vmess", "qv2ray.net", 64338, {{"/streamSettings/tlsSettings/serverName", "fastgit.org"}}},
      {"vmess://44efe52b-e143-46b5-a9e7-aadbfd77eb9c@qv2ray.net:6939?type=ws&security=tls&host=qv2ray.net"
       "&path=%2Fsomewhere#VMessWebSocketTLS",
       "VMessWebSocketTLS", "vmess", "qv2ray.net", 6939,
       {{"/streamSettings/network", "ws"},
        {"/streamSettings/wsSettings/path", "/somewhere"},
        {"/streamSettings/wsSettings/host", "qv2ray.net"}}},
  });
}

TEST(ReferenceLinks, Vless) {
  const std::string user = kUser;
  ExpectReferences({
      {"vless://399ce595-894d-4d40-add1-7d87f1a3bd10@qv2ray.net:50288?type=kcp"
       "&seed=69f04be3-d64e-45a3-8550-af3172c63055#VLESSmKCPSeed",
       "VLESSmKCPSeed", "vless", "qv2ray.net", 50288,
       {{"/streamSettings/network", "kcp"},
        {"/streamSettings/kcpSettings/seed", "69f04be3-d64e-45a3-8550-af3172c63055"},
        {"/streamSettings/kcpSettings/header/type", "none"}}},
      {"vless://399ce595-894d-4d40-add1-7d87f1a3bd10@qv2ray.net:41971?type=kcp&headerType=wireguard"
       "&seed=69f04be3-d64e-45a3-8550-af3172c63055#VLESSmKCPSeedWG",
       "VLESSmKCPSeedWG", "vless", "qv2ray.net", 41971, {{"/streamSettings/kcpSettings/header/type", "wireguard"}}},
      {"vless://a1b2c3d4-eacc-4433-981b-7e5f9a8b@142.98.76.54:34888?encryption=none&security=reality&type=tcp"
       "&sni=github.io&fp=chrome&pbk=ppQ9FwLrLIa0AOrp1WvcyiaQ37vg2WSy_CD4bIdiTUw&sid=6ba85179f3a2b4c5"
       "&flow=xtls-rprx-vision#My-VLESS-Reality-Vision",
       "My-VLESS-Reality-Vision", "vless", "142.98.76.54", 34888,
       {{user + "/flow", "xtls-rprx-vision"},
        {user + "/encryption", "none"},
        {"/streamSettings/network", "tcp"},
        {"/streamSettings/realitySettings/serverName", "github.io"},
        {"/streamSettings/realitySettings/publicKey", "ppQ9FwLrLIa0AOrp1WvcyiaQ37vg2WSy_CD4bIdiTUw"},
        {"/streamSettings/realitySettings/shortId", "6ba85179f3a2b4c5"}}},
      {"vless://uuid@example.com:443?security=tls&type=tcp&headerType=http&host=cdn.example.com&path=%2Fedge"
       "&method=POST#vless-http",
       "vless-http", "vless", "example.com", 443,
       {{"/streamSettings/tcpSettings/header/type", "http"},
        {"/streamSettings/tcpSettings/header/request/path", {"/edge"}},
        {"/streamSettings/tcpSettings/header/request/headers/Host", {"cdn.example.com"}}}},
      {"vless://uuid@example.com:443?security=tls&type=http&host=cdn.example.com&path=%2Fgrpc#vless-h2", "vless-h2",
       "vless", "example.com", 443,
       {{"/streamSettings/network", "http"},
        {"/streamSettings/httpSettings/host", {"cdn.example.com"}},
        {"/streamSettings/httpSettings/path", "/grpc"}}},
      {"vless://uuid@httpupgrade.example:80?security=none&type=httpupgrade&path=%2Fp&host=cdn.example.com#name",
       "name", "vless", "httpupgrade.example", 80, {{"/streamSettings/httpupgradeSettings/host", "cdn.example.com"}}},
  });
}

TEST(ReferenceLinks, LegacyVmessAsItsOriginatorWritesIt) {
  const std::string user = kUser;
  auto vmess = [](const char* json) { return "vmess://" + Base64Encode(json); };
  ExpectReferences({
      // The format wiki's example object (its CJK name is dropped by the name filter).
      {vmess(R"({"v":"2","ps":"备注别名","add":"111.111.111.111","port":"32000",
                 "id":"1386f85e-657b-4d6e-9d56-78badb75e1fd","aid":"100","scy":"zero","net":"tcp","type":"none",
                 "host":"www.bbb.com","path":"/","tls":"tls","sni":"www.ccc.com","alpn":"h2","fp":"chrome"})"),
       "111.111.111.111:32000", "vmess", "111.111.111.111", 32000,
       {{user + "/id", "1386f85e-657b-4d6e-9d56-78badb75e1fd"},
        {user + "/alterId", 100},
        {user + "/security", "zero"},
        {"/streamSettings/tlsSettings/serverName", "www.ccc.com"},
        {"/streamSettings/tlsSettings/alpn", {"h2"}},
        {"/streamSettings/tlsSettings/fingerprint", "chrome"}}},
      // mihomo's HTTP/2 regression object: without an SNI the TLS name is the host.
      {"vmess://eyJ2IjoiMiIsInBzIjoiZGVtbyIsImFkZCI6InNlcnZlci5leGFtcGxlLmNvbSIsInBvcnQiOiI0NDMiLCJpZCI6ImI4MzEzOD"
       "FkLTYzMjQtNGQ1My1hZDRmLThjZGE0OGIzMDgxMSIsImFpZCI6IjAiLCJzY3kiOiJhdXRvIiwibmV0IjoiaDIiLCJ0eXBlIjoibm9uZSIs"
       "Imhvc3QiOiJjZG4uZXhhbXBsZS5jb20iLCJwYXRoIjoiL2dycGMiLCJ0bHMiOiJ0bHMifQ==",
       "demo", "vmess", "server.example.com", 443,
       {{"/streamSettings/network", "http"},
        {"/streamSettings/httpSettings/host", {"cdn.example.com"}},
        {"/streamSettings/httpSettings/path", "/grpc"},
        {"/streamSettings/tlsSettings/serverName", "cdn.example.com"}}},
      // gRPC: "type" is the mode, "host" the authority, "path" the service name.
      {vmess(R"({"v":"2","ps":"grpc multi","add":"203.0.113.9","port":443,"id":"i","net":"grpc","type":"multi",
                 "host":"grpc.example","path":"svc","tls":"tls"})"),
       "grpc multi", "vmess", "203.0.113.9", 443,
       {{"/streamSettings/grpcSettings/multiMode", true},
        {"/streamSettings/grpcSettings/serviceName", "svc"},
        {"/streamSettings/grpcSettings/authority", "grpc.example"},
        {"/streamSettings/tlsSettings/serverName", "grpc.example"}}},
      {vmess(R"({"ps":"grpc gun","add":"203.0.113.9","port":443,"id":"i","net":"grpc","type":"gun","path":"svc"})"),
       "grpc gun", "vmess", "203.0.113.9", 443, {{"/streamSettings/grpcSettings/multiMode", false}}},
      // mKCP: "path" is the seed.
      {vmess(R"({"ps":"kcp","add":"k.example","port":"8000","id":"i","net":"kcp","type":"wechat-video",
                 "path":"seed-text"})"),
       "kcp", "vmess", "k.example", 8000,
       {{"/streamSettings/kcpSettings/seed", "seed-text"},
        {"/streamSettings/kcpSettings/header/type", "wechat-video"}}},
      // XHTTP: "type" is the mode; "insecure": "1" as the originator writes it.
      {vmess(R"({"ps":"xhttp","add":"104.16.1.1","port":"443","id":"i","net":"xhttp","type":"packet-up",
                 "host":"x.example","path":"/xh","tls":"tls","insecure":"1"})"),
       "xhttp", "vmess", "104.16.1.1", 443,
       {{"/streamSettings/xhttpSettings/mode", "packet-up"},
        {"/streamSettings/xhttpSettings/host", "x.example"},
        {"/streamSettings/tlsSettings/allowInsecure", true},
        {"/streamSettings/tlsSettings/serverName", "x.example"}}},
  });
}

TEST(ReferenceLinks, Trojan) {
  ExpectReferences({
      {"trojan://pass@1.2.3.4:443?security=reality&sni=z.com&fp=chrome&pbk=PUBKEY&sid=1bf7&type=grpc"
       "&serviceName=svc#name",
       "name", "trojan", "1.2.3.4", 443,
       {{"/settings/servers/0/password", "pass"},
        {"/streamSettings/security", "reality"},
        {"/streamSettings/realitySettings/publicKey", "PUBKEY"},
        {"/streamSettings/realitySettings/shortId", "1bf7"},
        {"/streamSettings/grpcSettings/serviceName", "svc"}}},
      {"trojan://pass@1.2.3.4:443?security=tls&sni=a.com&type=tcp&headerType=http&path=%2Fp&host=a.com#name", "name",
       "trojan", "1.2.3.4", 443,
       {{"/streamSettings/tcpSettings/header/request/path", {"/p"}},
        {"/streamSettings/tcpSettings/header/request/headers/Host", {"a.com"}}}},
      // trojan-url's own form: TLS always, the server name is the host; the password is URL-encoded.
      {"trojan://p%40ss%3Aword@remote.example:8443", "remote.example:8443", "trojan", "remote.example", 8443,
       {{"/settings/servers/0/password", "p@ss:word"},
        {"/streamSettings/security", "tls"},
        {"/streamSettings/tlsSettings/serverName", "remote.example"}}},
  });
}

TEST(ReferenceLinks, ShadowsocksSip002) {
  ExpectReferences({
      {"ss://YWVzLTEyOC1nY206dGVzdA@192.168.100.1:8888#Example1", "Example1", "shadowsocks", "192.168.100.1", 8888,
       {{"/settings/servers/0/method", "aes-128-gcm"}, {"/settings/servers/0/password", "test"}}},
      {"ss://2022-blake3-aes-256-gcm:YctPZ6U7xPPcU%2Bgp3u%2BOIaNLWgsS5gHHdHkIUE1y%2FQ0%3D@192.168.100.1:8888#Example3",
       "Example3", "shadowsocks", "192.168.100.1", 8888,
       {{"/settings/servers/0/method", "2022-blake3-aes-256-gcm"},
        {"/settings/servers/0/password", "YctPZ6U7xPPcU+gp3u+OIaNLWgsS5gHHdHkIUE1y/Q0="}}},
  });
  Message error;
  EXPECT_FALSE(ParseKey("ss://cmM0LW1kNTpwYXNzd2Q@192.168.100.1:8888/?plugin=obfs-local%3Bobfs%3Dhttp#Example2", error));
  EXPECT_EQ(error.Ru(), Message(TextId::SsPluginsUnsupported).Ru());
}

TEST(ReferenceLinks, Hysteria2) {
  ExpectReferences({
      // The URI scheme page's example: auth "user:pass", a port list (hopping), Salamander.
      {"hysteria2://user:pass@example.com:123,5000-6000/?insecure=1&obfs=salamander&obfs-password=gawrgura"
       "&pinSHA256=deadbeef&sni=real.example.com",
       "example.com:123", "hysteria2", "example.com", 123,
       {{"/settings/port", 123},
        {"/streamSettings/hysteriaSettings/auth", "user:pass"},
        {"/streamSettings/hysteriaSettings/udphop/port", "123,5000-6000"},
        {"/streamSettings/finalmask/udp/0/type", "salamander"},
        {"/streamSettings/finalmask/udp/0/settings/password", "gawrgura"},
        {"/streamSettings/tlsSettings/serverName", "real.example.com"},
        {"/streamSettings/tlsSettings/allowInsecure", true},
        {"/streamSettings/tlsSettings/pinnedPeerCertSha256", "deadbeef"}}},
      {"hysteria2://letmein@example.com:8443/?insecure=1&obfs=salamander&obfs-password=gawrgura"
       "&pinSHA256=65b3acd7db555768304a16abb6f4366c1a0c0bb5cec81429617f0150d7d66726&sni=real.example.com&up=114"
       "&down=514&alpn=h3,h4#hy2test",
       "hy2test", "hysteria2", "example.com", 8443,
       {{"/streamSettings/hysteriaSettings/auth", "letmein"},
        {"/streamSettings/finalmask/udp/0/settings/password", "gawrgura"},
        {"/streamSettings/tlsSettings/alpn", {"h3", "h4"}}}},
      {"hysteria2://letmein@example.com:443,5000-6000/?sni=example.com#hop", "hop", "hysteria2", "example.com", 443,
       {{"/settings/port", 443}, {"/streamSettings/hysteriaSettings/udphop/port", "443,5000-6000"}}},
      // Without a port the scheme means 443, for a name and for an IPv6 literal alike.
      {"hysteria2://letmein@example.com/?sni=real.example.com", "example.com:443", "hysteria2", "example.com", 443,
       {{"/settings/port", 443}}},
      {"hy2://letmein@[2001:db8::1]/?insecure=1", "2001:db8::1:443", "hysteria2", "2001:db8::1", 443,
       {{"/settings/address", "2001:db8::1"}}},
      // Other clients write the hop ports beside the port.
      {"hy2://letmein@example.com:443?mport=20000-20500", "example.com:443", "hysteria2", "example.com", 443,
       {{"/streamSettings/hysteriaSettings/udphop/port", "20000-20500"}}},
  });
  // A single port is not hopping.
  Message error;
  const std::optional<ParsedNode> single = ParseKey("hysteria2://letmein@example.com:8443/", error);
  ASSERT_TRUE(single) << error.Ru();
  EXPECT_FALSE(single->outbound["streamSettings"]["hysteriaSettings"].contains("udphop"));
}

TEST(ReferenceLinks, RefusalsTheReferencesCallFor) {
  struct Case {
    std::string key, error;
  };
  const Case cases[] = {
      // XTLS is gone from the core; its flow names with it.
      {"vless://b0dd64e4-0fbd-4038-9139-d1f32a68a0dc@qv2ray.net:3279?security=xtls&flow=xtls-rprx-splice"
       "#VLESSTCPXTLSSplice",
       "неизвестный тип шифрования: xtls"},
      {"hy2://pw@h.example:443?obfs=gecko&obfs-password=x", "hysteria2: маскировка obfs=gecko не поддерживается (только salamander)"},
      {"hy2://pw@h.example:443?obfs=salamander&obfs-password=", "hysteria2: для obfs=salamander нужен obfs-password"},
      {"hy2://pw@h.example:443,6000-5000", "hysteria2: неверный список портов: 443,6000-5000"},
      {"hy2://pw@h.example:443,70000", "hysteria2: неверный список портов: 443,70000"},
      {"hy2://pw@h.example:443?mport=1-2-3", "hysteria2: неверный список портов: 1-2-3"},
      {"hy2://pw@h.example:", "неверный порт: "},
      {"vmess://id@h.example", "в ссылке нет порта"},
      {"vless://id@h.example:443?fm=%7Bnot-json", "параметр fm не читается (нужен JSON-объект)"},
  };
  for (const Case& c : cases) {
    Message error;
    EXPECT_FALSE(ParseKey(c.key, error)) << c.key;
    EXPECT_EQ(error.Ru(), c.error) << c.key;
  }
}

TEST(ReferenceLinks, NewerStandardFieldsAreCarried) {
  ExpectReferences({
      {"vless://id@r.example:443?security=reality&pbk=K&sni=s.example&pqv=MLDSA-KEY#pq", "pq", "vless", "r.example",
       443, {{"/streamSettings/realitySettings/mldsa65Verify", "MLDSA-KEY"}}},
      {"vless://id@e.example:443?security=tls&ech=AEX%2B%2Fw0AQQ%3D%3D#ech", "ech", "vless", "e.example", 443,
       {{"/streamSettings/tlsSettings/echConfigList", "AEX+/w0AQQ=="}}},
      {"vless://id@f.example:443?type=ws&fm=%7B%22tcp%22%3A%5B%7B%22type%22%3A%22fragment%22%2C%22settings%22%3A%7B"
       "%22packets%22%3A%22tlshello%22%7D%7D%5D%7D#fm",
       "fm", "vless", "f.example", 443,
       {{"/streamSettings/finalmask/tcp/0/type", "fragment"},
        {"/streamSettings/finalmask/tcp/0/settings/packets", "tlshello"}}},
      {"vless://id@k.example:443?type=kcp&mtu=1200&tti=20&headerType=dns&host=q.example#kcp", "kcp", "vless",
       "k.example", 443,
       {{"/streamSettings/kcpSettings/mtu", 1200},
        {"/streamSettings/kcpSettings/tti", 20},
        {"/streamSettings/kcpSettings/header/domain", "q.example"}}},
  });
}

TEST(ReferenceLinks, Sip008Documents) {
  // SIP008's own example document: its one server has a plugin.
  const std::string example = R"({
    "version": 1,
    "servers": [
        {
            "id": "27b8a625-4f4b-4428-9f0f-8a2317db7602",
            "remarks": "Name of the server",
            "server": "example.com",
            "server_port": 8388,
            "password": "example",
            "method": "chacha20-ietf-poly1305",
            "plugin": "xxx",
            "plugin_opts": "xxxxx"
        }
    ],
    "bytes_used": 274877906944,
    "bytes_remaining": 824633720832
})";
  const ImportResult refused = ParseImportText(example);
  EXPECT_TRUE(refused.keys.empty());
  EXPECT_EQ(test::RuAll(refused.errors), std::vector<std::string>{"Name of the server — ss: плагины не поддерживаются"});

  const std::string two = R"({"version":1,"servers":[
      {"remarks":"Один / #1","server":"198.51.100.4","server_port":8388,"password":"p@ss/w:rd?#","method":"aes-256-gcm"},
      {"server":"2001:db8::2","server_port":"443","password":"x","method":"2022-blake3-aes-128-gcm"},
      {"server":"no-port.example","password":"x","method":"aes-128-gcm"}]})";
  for (const std::string& body : {two, Base64Encode(two)}) {
    const ImportResult r = ParseImportText(body);
    ASSERT_EQ(r.keys.size(), 2u) << body;
    EXPECT_EQ(test::RuAll(r.errors), std::vector<std::string>{"ss — в списке серверов нет адреса, порта или метода шифрования"});
    EXPECT_EQ(r.keys[0].first, "Один / #1");
    Message error;
    const std::optional<ParsedNode> first = ParseKey(r.keys[0].second, error);
    ASSERT_TRUE(first) << r.keys[0].second << ": " << error.Ru();
    EXPECT_EQ(first->outbound["settings"]["servers"][0],
              Json::parse(R"({"address":"198.51.100.4","port":8388,"method":"aes-256-gcm","password":"p@ss/w:rd?#"})"));
    const std::optional<ParsedNode> second = ParseKey(r.keys[1].second, error);
    ASSERT_TRUE(second) << r.keys[1].second << ": " << error.Ru();
    EXPECT_EQ(second->address, "2001:db8::2");
    EXPECT_EQ(second->port, 443);
  }
  // A list with no server says so.
  EXPECT_EQ(ParseImportText(R"({"version":1,"servers":[]})").errors, std::vector<Message>{Message(TextId::NoKeysFound)});
}

TEST(ReferenceLinks, EveryRefusalNamesWhy) {
  // Every cut of these links, and each with a bad byte in place of each of its own, is either
  // read or refused with a reason.
  const std::string links[] = {
      "vmess://99c80931-f3f1-4f84-bffd-6eed6030f53d@qv2ray.net:31415?encryption=none#VMessTCPNaked",
      "vless://399ce595-894d-4d40-add1-7d87f1a3bd10@qv2ray.net:41971?type=kcp&headerType=wireguard&seed=s#WG",
      "hysteria2://user:pass@example.com:123,5000-6000/?insecure=1&obfs=salamander&obfs-password=gawrgura",
      "ss://YWVzLTEyOC1nY206dGVzdA@192.168.100.1:8888#Example1",
      "trojan://pass@1.2.3.4:443?security=reality&pbk=PUBKEY&type=grpc&serviceName=svc#name",
      "vmess://" + Base64Encode(R"({"add":"h","port":"443","id":"i","net":"grpc","type":"multi","tls":"tls"})"),
  };
  for (const std::string& link : links) {
    for (size_t cut = 0; cut <= link.size(); ++cut) {
      for (const std::string& key : {link.substr(0, cut), link.substr(0, cut) + "\x01" + link.substr(cut)}) {
        Message error;
        if (!ParseKey(key, error)) {
          EXPECT_FALSE(error.empty()) << key;
        }
      }
    }
  }
}

}  // namespace
}  // namespace velmora
