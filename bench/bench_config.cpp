// BuildCoreConfig and BuildProbeConfig for a key of every scheme, with the initial settings and
// with every switch on, including the serialisation the connection manager writes to disk.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "keys/config_builder.h"
#include "keys/probe_config.h"
#include "keys/share_link.h"
#include "base/text.h"

namespace velmora {
namespace {

// One real key of every scheme, read by the key parser outside the timed loops.
std::vector<ParsedNode> Nodes() {
  // The position of a key here is the first benchmark argument and also the index into
  // kSchemeNames, so a new key goes in at the same place in both, and the argument ranges below
  // grow with them.
  const std::string keys[] = {
      "vless://11111111-2222-3333-4444-555555555555@vpn.example.com:443?security=reality&type=tcp"
      "&flow=xtls-rprx-vision&sni=www.example.org&fp=chrome&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc"
      "&sid=6ba85179e30d4fc2#Berlin",
      "trojan://secret@t.example.com:443?type=ws&path=/ws&host=cdn.example.com&alpn=h2,http/1.1#Trojan",
      "vmess://" + Base64Encode(R"({"v":"2","ps":"vm","add":"m.example.com","port":"8443",)"
                                R"("id":"11111111-2222-3333-4444-555555555555","aid":"0","net":"grpc","path":"svc",)"
                                R"("tls":"tls","sni":"m.example.com"})"),
      "ss://" + Base64Encode("chacha20-ietf-poly1305:pw") + "@1.2.3.4:8388#ss",
      "hy2://auth@h.example.com:443,444-450?sni=h.example.com&insecure=1#hy2",
      EncodeJsonKey(Json::parse(R"({"remarks":"cfg","outbounds":[{"protocol":"freedom","tag":"direct"},
        {"protocol":"vless","settings":{"vnext":[{"address":"j.example.com","port":443,"users":[{"id":"u",
        "encryption":"none"}]}]},"streamSettings":{"network":"xhttp","security":"tls","xhttpSettings":{"path":"/x",
        "mode":"auto"}}},{"protocol":"blackhole","tag":"block"}],"routing":{"rules":[]}})", nullptr, false)),
  };
  std::vector<ParsedNode> nodes;
  for (const std::string& key : keys) {
    Message error;
    std::optional<ParsedNode> node = ParseKey(key, error);
    // A refused key ends the whole program: skipping it would shift the later keys onto the wrong
    // labels and leave the last index past the end of the vector.
    if (!node) {
      std::fprintf(stderr, "bench_config: key refused: %s\n", error.En().c_str());
      std::abort();
    }
    nodes.push_back(std::move(*node));
  }
  return nodes;
}

const char* const kSchemeNames[] = {"vless-reality", "trojan-ws-tls", "vmess-grpc-tls", "shadowsocks", "hysteria2",
                                    "json-full-config"};

void BM_BuildCoreConfig(benchmark::State& state) {
  // This has to be a copy. The vector returned by Nodes() dies at the end of this statement, so a
  // reference to its element would dangle in the loop.
  const ParsedNode node = Nodes()[static_cast<size_t>(state.range(0))];
  Settings settings;
  const InboundPorts ports{10808, 10809};
  if (state.range(1) != 0) {
    settings.fragment = settings.mux = settings.insecure = true;
    settings.mode = "tun";
  }
  state.SetLabel(std::string(kSchemeNames[state.range(0)]) + (state.range(1) ? " all switches" : " defaults"));
  for (auto _ : state) {
    // Both the building of the JSON and its two-space indented dump are timed; parsing the key and
    // filling the settings are not.
    std::string text = BuildCoreConfig(node, settings, ports).dump(2);
    benchmark::DoNotOptimize(text);
  }
}
// Six keys by two settings give 12 runs; {4, 1}, for example, is labelled "hysteria2 all
// switches". Neither index is checked, so the first list must stay within 0 to 5.
BENCHMARK(BM_BuildCoreConfig)->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1}});

void BM_BuildProbeConfig(benchmark::State& state) {
  const ParsedNode node = Nodes()[static_cast<size_t>(state.range(0))];
  state.SetLabel(kSchemeNames[state.range(0)]);
  for (auto _ : state) {
    std::string text = BuildProbeConfig(node, 21080).dump(2);
    benchmark::DoNotOptimize(text);
  }
}
// DenseRange includes both ends, so this makes six runs, one per key.
BENCHMARK(BM_BuildProbeConfig)->DenseRange(0, 5);

}  // namespace
}  // namespace velmora
