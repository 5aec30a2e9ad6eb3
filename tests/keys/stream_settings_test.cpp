// streamSettings from share-link parameters: security layers, transports, pinning, failures.
#include "keys/stream_settings.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// One call of BuildStreamSettings: the link's parameters, the security assumed without one, and
// the result.
struct Case {
  ParamMap map;
  // Applies when the "security" parameter is missing or empty; a value in the link overrides it.
  std::string default_security;
  std::string expected;  // the whole streamSettings object
};

// The server name for TLS comes from "sni", then "peer", then the server address, and empty values
// are passed over. REALITY does not fall back to the address: without "sni" its serverName is
// empty.
TEST(BuildStreamSettings, SecurityAndTransportTable) {
  // Transport names are matched in any letter case and aliases are replaced: splithttp becomes
  // xhttp, h2 becomes http and mkcp becomes kcp. RAW keeps the network name "raw" but stores its
  // header under tcpSettings. Values differ: grpc mode "Multi" does not switch on multiMode, and
  // the kcp header type "SRTP" is passed through as written. An "extra" that is broken JSON or not
  // an object is dropped without an error, and for grpc "serviceName" wins over "path".
  const Case cases[] = {
      {{}, "none", R"({"network":"tcp","security":"none"})"},
      {{}, "tls",
       R"({"network":"tcp","security":"tls","tlsSettings":{"serverName":"srv.example","fingerprint":"chrome","allowInsecure":false}})"},
      {{{"security", "TLS"}, {"peer", "p.example"}, {"fp", "safari"}, {"alpn", " h2 ,,http/1.1 "}}, "none",
       R"({"network":"tcp","security":"tls","tlsSettings":{"serverName":"p.example","fingerprint":"safari",
           "allowInsecure":false,"alpn":["h2","http/1.1"]}})"},
      {{{"security", "tls"}, {"sni", ""}, {"peer", ""}, {"alpn", ",,"}}, "none",
       R"({"network":"tcp","security":"tls","tlsSettings":{"serverName":"srv.example","fingerprint":"chrome",
           "allowInsecure":false,"alpn":[]}})"},
      {{{"security", "reality"}, {"pbk", "PUB"}}, "none",
       R"({"network":"tcp","security":"reality","realitySettings":{"show":false,"fingerprint":"chrome",
           "serverName":"","publicKey":"PUB","shortId":"","spiderX":"/"}})"},
      {{{"security", "reality"}, {"pbk", "PUB"}, {"sni", "r.example"}, {"sid", "ab"}, {"spx", "/x"}, {"fp", "ios"},
        {"type", "xhttp"}, {"mode", "packet-up"}},
       "none",
       R"({"network":"xhttp","security":"reality","realitySettings":{"show":false,"fingerprint":"ios",
           "serverName":"r.example","publicKey":"PUB","shortId":"ab","spiderX":"/x"},
           "xhttpSettings":{"path":"/","mode":"packet-up"}})"},
      {{{"security", ""}}, "tls",
       R"({"network":"tcp","security":"tls","tlsSettings":{"serverName":"srv.example","fingerprint":"chrome","allowInsecure":false}})"},
      {{{"type", "RAW"}, {"headerType", "HTTP"}, {"host", "a,b"}}, "none",
       R"({"network":"raw","security":"none","tcpSettings":{"header":{"type":"http",
           "request":{"path":["/"],"headers":{"Host":["a","b"]}}}}})"},
      {{{"headerType", "http"}, {"path", "/p"}}, "none",
       R"({"network":"tcp","security":"none","tcpSettings":{"header":{"type":"http","request":{"path":["/p"]}}}})"},
      {{{"headerType", "none"}}, "none", R"({"network":"tcp","security":"none"})"},
      {{{"type", "ws"}}, "none", R"({"network":"ws","security":"none","wsSettings":{"path":"/"}})"},
      {{{"type", "ws"}, {"path", "/w?ed=2048"}, {"host", "h"}}, "none",
       R"({"network":"ws","security":"none","wsSettings":{"path":"/w?ed=2048","host":"h"}})"},
      {{{"type", "grpc"}, {"path", "from-path"}, {"mode", "multi"}, {"authority", "a.example"}}, "none",
       R"({"network":"grpc","security":"none","grpcSettings":{"serviceName":"from-path","multiMode":true,
           "authority":"a.example"}})"},
      {{{"type", "grpc"}, {"mode", "Multi"}}, "none",
       R"({"network":"grpc","security":"none","grpcSettings":{"serviceName":"","multiMode":false}})"},
      {{{"type", "grpc"}, {"serviceName", "svc"}, {"path", "p"}}, "none",
       R"({"network":"grpc","security":"none","grpcSettings":{"serviceName":"svc","multiMode":false}})"},
      {{{"type", "httpupgrade"}, {"host", "u"}}, "none",
       R"({"network":"httpupgrade","security":"none","httpupgradeSettings":{"path":"/","host":"u"}})"},
      {{{"type", "splithttp"}, {"host", "x"}, {"extra", R"({"xPaddingBytes":"100-1000"})"}}, "none",
       R"({"network":"xhttp","security":"none","xhttpSettings":{"path":"/","mode":"auto","host":"x",
           "extra":{"xPaddingBytes":"100-1000"}}})"},
      {{{"type", "xhttp"}, {"extra", "[1]"}}, "none",
       R"({"network":"xhttp","security":"none","xhttpSettings":{"path":"/","mode":"auto"}})"},
      {{{"type", "xhttp"}, {"extra", "{oops"}}, "none",
       R"({"network":"xhttp","security":"none","xhttpSettings":{"path":"/","mode":"auto"}})"},
      {{{"type", "h2"}, {"host", "a, b"}}, "none",
       R"({"network":"http","security":"none","httpSettings":{"path":"/","host":["a","b"]}})"},
      {{{"type", "http"}}, "none", R"({"network":"http","security":"none","httpSettings":{"path":"/"}})"},
      {{{"type", "mkcp"}, {"seed", "s"}}, "none",
       R"({"network":"kcp","security":"none","kcpSettings":{"header":{"type":"none"},"seed":"s"}})"},
      {{{"type", "KCP"}, {"headerType", "SRTP"}}, "none",
       R"({"network":"kcp","security":"none","kcpSettings":{"header":{"type":"SRTP"}}})"},
  };
  for (const auto& c : cases) {
    Message error;
    // The address srv.example appears in no parameter list, so finding it in a result proves that
    // the fallback was used.
    const auto stream = BuildStreamSettings(c.map, "srv.example", c.default_security, error);
    ASSERT_TRUE(stream) << c.expected << ": " << error.Ru();
    // Both sides are compared as parsed JSON, so spacing and line breaks in the table do not
    // matter, but a missing or additional member fails. This is what separates " h2 ,,http/1.1 "
    // giving two alpn entries, ",," giving an empty list, and no alpn parameter giving no member
    // at all.
    EXPECT_EQ(*stream, Json::parse(c.expected)) << stream->dump();
  }
}

// A failure returns no object and explains itself through the message.
TEST(BuildStreamSettings, Failures) {
  struct Failure { ParamMap map; Message error; };
  // An empty "pbk" is treated like a missing one. Unknown transports are reported in lower case,
  // so "WS2" appears as ws2.
  const Failure cases[] = {
      {{{"security", "xtls"}}, "неизвестный тип шифрования: xtls"},
      {{{"security", "REALITY"}}, "REALITY: в ключе нет публичного ключа (pbk)"},
      {{{"security", "reality"}, {"pbk", ""}}, "REALITY: в ключе нет публичного ключа (pbk)"},
      {{{"type", "quic"}}, "неизвестный транспорт: quic"},
      {{{"type", "WS2"}}, "неизвестный транспорт: ws2"},
      // The security layer is decided first.
      {{{"type", "quic"}, {"security", "ssl"}}, "неизвестный тип шифрования: ssl"},
  };
  for (const auto& c : cases) {
    Message error;
    EXPECT_FALSE(BuildStreamSettings(c.map, "h", "none", error)) << c.error.Ru();
    EXPECT_EQ(error.Ru(), c.error);
  }
}

// Covers two separate steps: the insecure flag set while the stream settings are built, and the
// pinning fields added by a direct call to ApplyCertPinning.
TEST(BuildStreamSettings, InsecureFlagsAndPinning) {
  struct Flag { ParamMap map; bool insecure; };
  // Either parameter name works. The values 1, true and Yes turn the flag on; "on", 0 and a
  // missing parameter leave it off.
  const Flag flags[] = {
      {{{"allowInsecure", "1"}}, true},  {{{"insecure", "true"}}, true}, {{{"allowInsecure", "Yes"}}, true},
      {{{"allowInsecure", "on"}}, false}, {{{"insecure", "0"}}, false},  {{}, false},
  };
  for (const auto& f : flags) {
    ParamMap map = f.map;
    // The default passed below is "none", so without this entry the result would have no
    // tlsSettings to look into.
    map["security"] = "tls";
    Message error;
    const auto stream = BuildStreamSettings(map, "h", "none", error);
    ASSERT_TRUE(stream);
    // The member is expected even when it is false. The map holds at least the security entry
    // added above, so begin() can be read for the row without parameters too.
    EXPECT_EQ((*stream)["tlsSettings"]["allowInsecure"], f.insecure) << map.begin()->first;
  }

  struct Pin { ParamMap map; Json expected; };
  // The fingerprint is stored in lower case without colons: "AB:CD:0F" becomes "abcd0f". A
  // non-empty "pcs" wins over "pinSHA256", while an empty one lets the other through.
  const Pin pins[] = {
      {{{"pinSHA256", "AB:CD:0F"}}, {{"pinnedPeerCertSha256", "abcd0f"}}},
      {{{"pcs", "EE"}, {"pinSHA256", "AB"}}, {{"pinnedPeerCertSha256", "ee"}}},
      {{{"pcs", ""}, {"pinSHA256", "AB"}}, {{"pinnedPeerCertSha256", "ab"}}},
      {{{"vcn", "cert.example"}}, {{"verifyPeerCertByName", "cert.example"}}},
      {{{"vcn", ""}}, Json::object()},
  };
  for (const auto& p : pins) {
    // ApplyCertPinning adds its members to the object it is given. Starting from an empty one
    // means the comparison sees nothing but those members, and an empty "vcn" has to leave it
    // empty.
    Json tls = Json::object();
    ApplyCertPinning(tls, p.map);
    EXPECT_EQ(tls, p.expected) << p.map.begin()->first;
  }
}

}  // namespace
}  // namespace velmora
