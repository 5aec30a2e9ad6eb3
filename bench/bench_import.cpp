// ParseImportText on 10,000-key subscription bodies (plain lines, one base64 block) and on a JSON
// array of 1,000 configurations, beside nlohmann/json parsing an array of the same key strings.
// Each import benchmark reports "x_json": its time over the nlohmann time measured in this run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "keys/key_list.h"
#include "keys/parsed_node.h"
#include "base/text.h"

namespace velmora {
namespace {

constexpr int kKeys = 10000;
constexpr int kConfigs = 1000;

// Realistic keys of every scheme, each with its own host, id and flag-and-city name.
std::vector<std::string> MixedKeys() {
  std::vector<std::string> keys;
  keys.reserve(kKeys);
  for (int i = 0; i < kKeys; ++i) {
    const std::string n = std::to_string(i);
    const std::string host = "node" + n + ".provider-example.net";
    const std::string uuid = "6f1c2a3b-4d5e-4f60-8a7b-" + std::string(12 - n.size(), '0') + n;
    const std::string name = "%F0%9F%87%A9%F0%9F%87%AA%20Frankfurt%20" + n;
    switch (i % 7) {
      case 0:
        keys.push_back("vless://" + uuid + "@" + host + ":443?type=tcp&security=reality&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc"
                       "&fp=chrome&sni=www.microsoft.com&sid=6ba85179e30d4fc2&flow=xtls-rprx-vision#" + name);
        break;
      case 1:
        keys.push_back("vless://" + uuid + "@" + host + ":443?encryption=none&security=tls&sni=" + host +
                       "&type=ws&host=" + host + "&path=%2Fws%3Fed%3D2048#" + name);
        break;
      case 2:
        keys.push_back("trojan://pass" + n + "word@" + host + ":443?security=tls&type=grpc&serviceName=grpc" + n +
                       "&sni=" + host + "#" + name);
        break;
      case 3:
        keys.push_back("vmess://" + Base64Encode(R"({"v":"2","ps":"Netherlands )" + n + R"(","add":")" + host +
                                                 R"(","port":"443","id":")" + uuid +
                                                 R"(","aid":"0","scy":"auto","net":"ws","type":"none","host":")" +
                                                 host + R"(","path":"/vm","tls":"tls","sni":")" + host + R"("})"));
        break;
      case 4:
        keys.push_back("ss://" + Base64Encode("chacha20-ietf-poly1305:pw" + n + "secret") + "@" + host + ":8388#" + name);
        break;
      case 5:
        keys.push_back("ss://" + Base64Encode("aes-256-gcm:pw" + n + "@" + host + ":8389") + "#" + name);
        break;
      default:
        keys.push_back("hysteria2://auth" + n + "@" + host + ":443,20000-30000/?sni=" + host +
                       "&alpn=h3&insecure=0#" + name);
        break;
    }
  }
  return keys;
}

const std::vector<std::string>& Keys() {
  static const std::vector<std::string> keys = MixedKeys();
  return keys;
}

const std::string& PlainBody() {
  static const std::string body = [] {
    std::string out;
    for (const auto& key : Keys()) out += key + "\n";
    return out;
  }();
  return body;
}

std::string JsonArrayOfConfigs() {
  Json list = Json::array();
  for (int i = 0; i < kConfigs; ++i) {
    const std::string n = std::to_string(i);
    list.push_back(Json::parse(R"({"remarks":"🇫🇮 Helsinki )" + n + R"(","log":{"loglevel":"warning"},
      "inbounds":[{"port":10808,"listen":"127.0.0.1","protocol":"socks","settings":{"udp":true}}],
      "outbounds":[{"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"fi)" + n + R"(.example.net",
        "port":443,"users":[{"id":"6f1c2a3b-4d5e-4f60-8a7b-)" + std::string(12 - n.size(), '0') + n + R"(",
        "encryption":"none","flow":"xtls-rprx-vision"}]}]},"streamSettings":{"network":"tcp","security":"reality",
        "realitySettings":{"serverName":"www.microsoft.com","fingerprint":"chrome","publicKey":"SbVKOEMjK0sIlbwg4a",
        "shortId":"6ba8"}}},{"tag":"direct","protocol":"freedom"},{"tag":"block","protocol":"blackhole"}],
      "routing":{"domainStrategy":"IPIfNonMatch","rules":[{"type":"field","outboundTag":"direct","ip":["geoip:private"]}]}})",
                               nullptr, false));
  }
  return list.dump();
}

// Per-iteration time of the nlohmann baseline in this run, in nanoseconds (0 until it ran).
std::atomic<double> g_json_ns{0};

void ReportAgainstJson(benchmark::State& state, std::chrono::steady_clock::duration total) {
  const double per_iteration =
      std::chrono::duration<double, std::nano>(total).count() / static_cast<double>(state.iterations());
  const double json_ns = g_json_ns.load();
  if (json_ns > 0) state.counters["x_json"] = per_iteration / json_ns;
}

void BM_NlohmannParseKeyStrings(benchmark::State& state) {
  const std::string array = Json(Keys()).dump();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    Json parsed = Json::parse(array, nullptr, false);
    benchmark::DoNotOptimize(parsed);
  }
  const auto total = std::chrono::steady_clock::now() - start;
  g_json_ns = std::chrono::duration<double, std::nano>(total).count() / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * array.size()));
}
BENCHMARK(BM_NlohmannParseKeyStrings)->Unit(benchmark::kMillisecond);

void RunImport(benchmark::State& state, const std::string& body, size_t expected_keys) {
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    ImportResult result = ParseImportText(body);
    if (result.keys.size() != expected_keys) state.SkipWithError("unexpected number of keys");
    benchmark::DoNotOptimize(result);
  }
  ReportAgainstJson(state, std::chrono::steady_clock::now() - start);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void BM_ImportPlainLines(benchmark::State& state) { RunImport(state, PlainBody(), kKeys); }
BENCHMARK(BM_ImportPlainLines)->Unit(benchmark::kMillisecond);

void BM_ImportBase64Block(benchmark::State& state) {
  static const std::string body = Base64Encode(PlainBody());
  RunImport(state, body, kKeys);
}
BENCHMARK(BM_ImportBase64Block)->Unit(benchmark::kMillisecond);

void BM_ImportJsonArray1000(benchmark::State& state) {
  static const std::string body = JsonArrayOfConfigs();
  RunImport(state, body, kConfigs);
}
BENCHMARK(BM_ImportJsonArray1000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora
