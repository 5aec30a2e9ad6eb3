// BuildCoreConfig and BuildProbeConfig for a node of every scheme, with the initial settings and
// with every switch on, including the serialisation the connection manager writes to disk.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "keys/config_builder.h"
#include "keys/probe_config.h"

namespace velmora {
namespace {

Json Parse(const char* text) { return Json::parse(text, nullptr, false); }

// Nodes of the shapes the key parser gives for each scheme.
std::vector<ParsedNode> Nodes() {
  std::vector<ParsedNode> nodes(6);
  nodes[0].protocol = "vless";
  nodes[0].outbound = Parse(R"({"protocol":"vless","tag":"proxy","settings":{"vnext":[{"address":"vpn.example.com",
    "port":443,"users":[{"id":"11111111-2222-3333-4444-555555555555","encryption":"none","flow":"xtls-rprx-vision"}]}]},
    "streamSettings":{"network":"tcp","security":"reality","realitySettings":{"show":false,"fingerprint":"chrome",
    "serverName":"www.example.org","publicKey":"SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc","shortId":"6ba85179e30d4fc2",
    "spiderX":"/"}}})");
  nodes[1].protocol = "trojan";
  nodes[1].outbound = Parse(R"({"protocol":"trojan","tag":"proxy","settings":{"servers":[{"address":"t.example.com",
    "port":443,"password":"secret"}]},"streamSettings":{"network":"ws","security":"tls","tlsSettings":{
    "serverName":"t.example.com","fingerprint":"chrome","allowInsecure":false,"alpn":["h2","http/1.1"]},
    "wsSettings":{"path":"/ws","host":"cdn.example.com"}}})");
  nodes[2].protocol = "vmess";
  nodes[2].outbound = Parse(R"({"protocol":"vmess","tag":"proxy","settings":{"vnext":[{"address":"m.example.com",
    "port":8443,"users":[{"id":"11111111-2222-3333-4444-555555555555","alterId":0,"security":"auto"}]}]},
    "streamSettings":{"network":"grpc","security":"tls","tlsSettings":{"serverName":"m.example.com",
    "fingerprint":"chrome","allowInsecure":false},"grpcSettings":{"serviceName":"svc","multiMode":false}}})");
  nodes[3].protocol = "shadowsocks";
  nodes[3].outbound = Parse(R"({"protocol":"shadowsocks","tag":"proxy","settings":{"servers":[{"address":"1.2.3.4",
    "port":8388,"method":"chacha20-ietf-poly1305","password":"pw"}]}})");
  nodes[4].protocol = "hysteria2";
  nodes[4].udp = true;
  nodes[4].outbound = Parse(R"({"protocol":"hysteria","tag":"proxy","settings":{"version":2,"address":"h.example.com",
    "port":443},"streamSettings":{"network":"hysteria","security":"tls","tlsSettings":{"serverName":"h.example.com",
    "allowInsecure":false,"alpn":["h3"]},"hysteriaSettings":{"version":2,"auth":"pw"}}})");
  nodes[5].protocol = "vless";
  nodes[5].is_full_config = true;
  nodes[5].full_config = Parse(R"({"remarks":"cfg","outbounds":[{"protocol":"freedom","tag":"direct"},
    {"protocol":"vless","settings":{"vnext":[{"address":"j.example.com","port":443,"users":[{"id":"u","encryption":"none"}]}]},
    "streamSettings":{"network":"xhttp","security":"tls","xhttpSettings":{"path":"/x","mode":"auto"}}},
    {"protocol":"blackhole","tag":"block"}],"routing":{"rules":[]}})");
  return nodes;
}

const char* const kSchemeNames[] = {"vless-reality", "trojan-ws-tls", "vmess-grpc-tls", "shadowsocks", "hysteria2",
                                    "json-full-config"};

void BM_BuildCoreConfig(benchmark::State& state) {
  const ParsedNode node = Nodes()[static_cast<size_t>(state.range(0))];
  ConnectSettings settings;
  settings.http_port = 10808;
  settings.socks_port = 10809;
  if (state.range(1) != 0) {
    settings.fragment = settings.mux = settings.insecure = true;
    settings.mode = "tun";
  }
  state.SetLabel(std::string(kSchemeNames[state.range(0)]) + (state.range(1) ? " all switches" : " defaults"));
  for (auto _ : state) {
    std::string text = BuildCoreConfig(node, settings).dump(2);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_BuildCoreConfig)->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1}});

void BM_BuildProbeConfig(benchmark::State& state) {
  const ParsedNode node = Nodes()[static_cast<size_t>(state.range(0))];
  state.SetLabel(kSchemeNames[state.range(0)]);
  for (auto _ : state) {
    std::string text = BuildProbeConfig(node, 21080).dump(2);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_BuildProbeConfig)->DenseRange(0, 5);

}  // namespace
}  // namespace velmora
