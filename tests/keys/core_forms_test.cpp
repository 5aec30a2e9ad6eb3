// The core's version and the document forms built for it: both sides of every version boundary,
// and mux beside a VLESS flow.
#include <gtest/gtest.h>

#include "keys/config_builder.h"
#include "keys/core_version.h"
#include "keys/share_link.h"

namespace velmora {
namespace {

// Sets the known core version for one test and puts "unknown" back after it.
struct CoreVersionScope {
  // The destructor writes 0, not the value it found, so scopes must not nest: the end of an inner
  // one would leave the outer test with an unknown version.
  explicit CoreVersionScope(uint32_t version) { KnownCoreVersion.store(version); }
  ~CoreVersionScope() { KnownCoreVersion.store(0); }
};

// A refused key fails the test without stopping it: the caller goes on with an empty node, so
// later mismatches in the same test may only be echoes of this failure.
ParsedNode Parsed(const std::string& key) {
  Message error;
  std::optional<ParsedNode> node = ParseKey(key, error);
  EXPECT_TRUE(node) << key << ": " << error.Ru();
  return node.value_or(ParsedNode{});
}

// The proxy outbound of the connection document for the key, built for that core version.
Json ProxyFor(const std::string& key, uint32_t version, bool mux = false) {
  // The builder takes no version argument; it depends on the stored one. The scope is destroyed
  // only after the return value is built, so the whole build sees this version and the next call
  // starts from unknown.
  CoreVersionScope scope(version);
  Settings settings;
  settings.mux = mux;
  return BuildCoreConfig(Parsed(key), settings, InboundPorts{10808, 10809})["outbounds"][0];
}

TEST(CoreVersion, ReadFromTheCoresWords) {
  struct Case {
    std::string output;
    uint32_t version;
  };
  const Case cases[] = {
      {"Xray 25.10.15 (Xray, Penetrates Everything.) 7c1a4f5 (go1.25.2 linux/amd64)\nA unified platform", 25010015},
      {"Xray v26.1.13 (Xray, Penetrates Everything.) Custom", 26001013},
      {"Xray 1.8.24 (Xray, Penetrates Everything.)", 1008024},
      {"warning first\nXray 24.12.15 (Xray, Penetrates Everything.)", 24012015},
      {"V2Ray 5.16.1 (V2Fly, a community-driven edition of V2Ray.)", 0},
      {"Xray fixture (Xray, Penetrates Everything.)", 0},
      {"Xray 26.1 (Xray)", 0},
      {"", 0},
  };
  // A missing version is folded into 0, the same value that stands for an unknown core elsewhere,
  // so the rows with 0 cover another program's name, a word in place of the number, two parts
  // instead of three and no output.
  for (const Case& c : cases) EXPECT_EQ(ParseCoreVersionOutput(c.output).value_or(0), c.version) << c.output;
  // The code packs three decimal digits per part: 25.10.15 becomes 25010015, so codes compare in
  // version order.
  EXPECT_EQ(ParseCoreVersionText("26.1.31"), CoreVersionCode(26, 1, 31));
  EXPECT_EQ(ParseCoreVersionText("v24.12.15"), CoreVersionCode(24, 12, 15));
  // Unlike the output parser, this one takes the bare number alone, with no space before it or
  // text after it. A part of 1000 has to be refused because it would spill into the next one:
  // 26.1000.1 would pack to 27000001, which is 27.0.1.
  for (const char* bad : {"26.1", "26.1.31x", " 26.1.31", "26..1", "a.b.c", "26.1000.1"}) {
    EXPECT_FALSE(ParseCoreVersionText(bad)) << bad;
  }
  EXPECT_EQ(CoreVersionText(CoreVersionCode(26, 1, 31)), "26.1.31");
}

TEST(CoreForms, MkcpMasksMoveIntoFinalmaskFrom26_1_31) {
  const std::string seed_wg =
      "vless://399ce595-894d-4d40-add1-7d87f1a3bd10@qv2ray.net:41971?type=kcp&headerType=wireguard"
      "&seed=69f04be3-d64e-45a3-8550-af3172c63055&mtu=1200#VLESSmKCPSeedWG";
  // Older cores and an unknown one: kcpSettings as the link gives it.
  for (const uint32_t version : {CoreVersionCode(26, 1, 30), 0u}) {
    // 26.1.30 is the last patch number below the boundary, and 0 takes the same old form, so an
    // undetected core gets no finalmask at all.
    const Json stream = ProxyFor(seed_wg, version)["streamSettings"];
    EXPECT_EQ(stream["kcpSettings"], Json::parse(R"({"mtu":1200,"header":{"type":"wireguard"},
                                                   "seed":"69f04be3-d64e-45a3-8550-af3172c63055"})"))
        << version;
    EXPECT_FALSE(stream.contains("finalmask")) << version;
  }
  struct Case {
    std::string key;
    const char* masks;
  };
  // Order matters, as the arrays are compared whole: the seed mask or the plain one comes first,
  // then the header mask, then the link's own. The link's wechat-video is written as wechat, and a
  // dns header carries the link's host as its value. In the last row the seed "s" appears nowhere,
  // because the link's own mkcp-legacy mask replaces everything derived from it.
  const Case cases[] = {
      {seed_wg, R"([{"type":"mkcp-legacy","settings":{"value":"69f04be3-d64e-45a3-8550-af3172c63055"}},
                   {"type":"mkcp-legacy","settings":{"header":"wireguard"}}])"},
      // No seed: the plain obfuscation old mKCP always applied.
      {"vless://id@k.example:443?type=kcp", R"([{"type":"mkcp-legacy"}])"},
      {"vless://id@k.example:443?type=kcp&headerType=wechat-video",
       R"([{"type":"mkcp-legacy"},{"type":"mkcp-legacy","settings":{"header":"wechat"}}])"},
      {"vless://id@k.example:443?type=kcp&headerType=dns&host=q.example",
       R"([{"type":"mkcp-legacy"},{"type":"mkcp-legacy","settings":{"header":"dns","value":"q.example"}}])"},
      // The link's own masks stay after them; its own mkcp-legacy mask stands for the whole layer.
      {"vless://id@k.example:443?type=kcp&seed=s&fm=%7B%22udp%22%3A%5B%7B%22type%22%3A%22noise%22%7D%5D%7D",
       R"([{"type":"mkcp-legacy","settings":{"value":"s"}},{"type":"noise"}])"},
      {"vless://id@k.example:443?type=kcp&seed=s&fm=%7B%22udp%22%3A%5B%7B%22type%22%3A%22mkcp-legacy%22%7D%5D%7D",
       R"([{"type":"mkcp-legacy"}])"},
  };
  for (const Case& c : cases) {
    for (const uint32_t version : {kKcpMasksSince, CoreVersionCode(26, 9, 9)}) {
      const Json stream = ProxyFor(c.key, version)["streamSettings"];
      // The header and seed are moved, not copied: the new form must not leave them in kcpSettings
      // as well.
      EXPECT_FALSE(stream["kcpSettings"].contains("header")) << c.key;
      EXPECT_FALSE(stream["kcpSettings"].contains("seed")) << c.key;
      EXPECT_EQ(stream["finalmask"]["udp"], Json::parse(c.masks)) << c.key;
    }
  }
  // Only the masking moves; mtu stays in kcpSettings in both forms.
  EXPECT_EQ(ProxyFor(seed_wg, kKcpMasksSince)["streamSettings"]["kcpSettings"]["mtu"], 1200);
}

TEST(CoreForms, WhatACoreCannotRunIsNamed) {
  const ParsedNode h2 = Parsed("vless://uuid@example.com:443?security=tls&type=http&host=cdn.example.com&path=%2Fgrpc");
  const ParsedNode h2_alias = Parsed("vmess://id@example.com:443?type=h2&security=tls");
  const ParsedNode salamander = Parsed("hysteria2://letmein@example.com:443/?obfs=salamander&obfs-password=gawrgura");
  const ParsedNode fm = Parsed("vless://id@f.example:443?fm=%7B%22tcp%22%3A%5B%5D%7D");
  const ParsedNode plain = Parsed("vless://id@p.example:443?security=tls");
  struct Case {
    // Points at the nodes parsed above, which have to outlive the table.
    const ParsedNode* node;
    uint32_t version;
    std::string expected;  // a part of the reason; empty: the core runs it
  };
  // The pairs sit on both sides of each boundary: HTTP/2 runs on 24.11.30 and is refused from
  // kHttp2RemovedIn, while Salamander and fm are refused below kFinalMaskSince and accepted at it.
  // An unknown version does not refuse HTTP/2. The fm link is refused on 25.12.8 although its tcp
  // list is empty.
  const Case cases[] = {
      {&h2, CoreVersionCode(24, 11, 30), ""},
      {&h2, kHttp2RemovedIn, "HTTP/2 (h2)"},
      {&h2_alias, CoreVersionCode(26, 1, 31), "24.12.15"},
      {&h2, 0, ""},
      {&salamander, CoreVersionCode(26, 1, 12), "Salamander нужно ядро Xray 26.1.13 или новее, а установлено 26.1.12"},
      {&salamander, kFinalMaskSince, ""},
      {&fm, CoreVersionCode(25, 12, 8), "маскировки трафика (fm)"},
      {&fm, kFinalMaskSince, ""},
      {&plain, CoreVersionCode(1, 8, 24), ""},
  };
  for (const Case& c : cases) {
    // The version is passed in here, so no CoreVersionScope is needed and KnownCoreVersion plays
    // no part.
    const Message reason = CoreCannotRun(*c.node, c.version);
    if (c.expected.empty()) {
      EXPECT_EQ(reason, Message()) << CoreVersionText(c.version);
    } else {
      EXPECT_NE(reason.Ru().find(c.expected), std::string::npos) << reason.Ru();
    }
  }
}

TEST(CoreForms, PortHoppingOnlyWhereTheCoreHasIt) {
  const std::string hop = "hysteria2://letmein@example.com:443,5000-6000/?sni=example.com#hop";
  const ParsedNode node = Parsed(hop);
  const uint32_t older = CoreVersionCode(26, 1, 12);
  EXPECT_FALSE(ProxyFor(hop, older)["streamSettings"]["hysteriaSettings"].contains("udphop"));
  // An older core gets the first port of "443,5000-6000" and no udphop, so the connection still
  // works on 443 and only the hopping is lost.
  EXPECT_EQ(ProxyFor(hop, older)["settings"]["port"], 443);
  EXPECT_EQ(CoreRunsReduced(node, older).Ru(),
            "Ядро Xray 26.1.12 не умеет смену портов (нужно 26.1.13 или новее): используется порт 443.");
  // Unknown counts as new enough here, while the mKCP test above expects the old form for 0; the
  // two defaults are separate choices.
  for (const uint32_t version : {kFinalMaskSince, 0u}) {
    EXPECT_EQ(ProxyFor(hop, version)["streamSettings"]["hysteriaSettings"]["udphop"]["port"], "443,5000-6000");
    EXPECT_EQ(CoreRunsReduced(node, version), "");
  }
  // With a single port there is nothing to drop, so even the older core gives no notice.
  EXPECT_EQ(CoreRunsReduced(Parsed("hysteria2://letmein@example.com:443/"), older), "");
}

TEST(CoreForms, MuxLeavesTcpAloneBesideAFlow) {
  const std::string vision =
      "vless://a1b2c3d4-eacc-4433-981b-7e5f9a8b@142.98.76.54:34888?encryption=none&security=reality&type=tcp"
      "&sni=github.io&fp=chrome&pbk=ppQ9FwLrLIa0AOrp1WvcyiaQ37vg2WSy_CD4bIdiTUw&sid=6ba85179f3a2b4c5"
      "&flow=xtls-rprx-vision#My-VLESS-Reality-Vision";
  // In Xray a negative concurrency keeps TCP out of mux, while xudpConcurrency still sets it up
  // for UDP; the key's flow is what selects this form.
  EXPECT_EQ(ProxyFor(vision, 0, true)["mux"],
            Json::parse(R"({"enabled":true,"concurrency":-1,"xudpConcurrency":16,"xudpProxyUDP443":"reject"})"));
  // With mux off the member is absent altogether, not written as disabled.
  EXPECT_FALSE(ProxyFor(vision, 0, false).contains("mux"));
  // Without a flow mux carries TCP as before.
  EXPECT_EQ(ProxyFor("vless://id@p.example:443?security=tls", 0, true)["mux"],
            Json::parse(R"({"enabled":true,"concurrency":8})"));
}

}  // namespace
}  // namespace velmora
