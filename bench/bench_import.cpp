// ParseImportText on 10,000-key subscription bodies (plain lines, one base64 block) and on a JSON
// array of 1,000 configurations, beside nlohmann/json parsing an array of the same key strings.
// Each import benchmark reports "x_json": its time over the nlohmann time measured in this run.
// Then velmora-cli import-to of 100,000 keys against velmora-cli import of the same text.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include <filesystem>

#include "keys/key_list.h"
#include "keys/parsed_node.h"
#include "base/text.h"
#include "support/loopback_http.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

constexpr int kKeys = 10000;
constexpr int kConfigs = 1000;

// Realistic keys of every scheme, each with its own host, id and flag-and-city name.
std::vector<std::string> MixedKeys() {
  // The generator uses nothing but the index, so every run parses the same text and times can be
  // compared between runs.
  std::vector<std::string> keys;
  keys.reserve(kKeys);
  for (int i = 0; i < kKeys; ++i) {
    const std::string n = std::to_string(i);
    const std::string host = "node" + n + ".provider-example.net";
    // The last group of a UUID has 12 digits, so the index is padded with zeros: 42 becomes ten
    // zeros followed by 42. The index must not exceed 12 digits, or the unsigned subtraction wraps
    // round to a huge count.
    const std::string uuid = "6f1c2a3b-4d5e-4f60-8a7b-" + std::string(12 - n.size(), '0') + n;
    const std::string name = "%F0%9F%87%A9%F0%9F%87%AA%20Frankfurt%20" + n;
    // Index modulo 7 interleaves the forms, so the parser meets another one on each line. With
    // 10,000 keys, cases 0 to 3 get 1,429 keys each and the other three get 1,428.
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
        // This form encodes only the cipher and password; host and port stay readable after the @
        // sign.
        keys.push_back("ss://" + Base64Encode("chacha20-ietf-poly1305:pw" + n + "secret") + "@" + host + ":8388#" + name);
        break;
      // This form puts cipher, password, host and port all inside the base64 part, so the parser
      // must decode before it can find the host.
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
  // A function-local static is built on the first call and then shared, so all benchmarks work on
  // the same keys and the generation is paid once.
  static const std::vector<std::string> keys = MixedKeys();
  return keys;
}

const std::string& PlainBody() {
  static const std::string body = [] {
    std::string out;
    // Every key, the last one included, ends with a newline.
    for (const auto& key : Keys()) out += key + "\n";
    return out;
  }();
  return body;
}

std::string JsonArrayOfConfigs() {
  Json list = Json::array();
  for (int i = 0; i < kConfigs; ++i) {
    const std::string n = std::to_string(i);
    // The raw string is cut at three places to insert the index: in the remark, the host name and
    // the zero-padded user id. With exceptions turned off, a slip in this text yields a discarded
    // value instead of a throw.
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
  // Both figures are nanoseconds per iteration, so the quotient does not depend on how many
  // iterations each benchmark ran: 30 ms per import against a 10 ms baseline gives x_json = 3.
  const double per_iteration =
      std::chrono::duration<double, std::nano>(total).count() / static_cast<double>(state.iterations());
  const double json_ns = g_json_ns.load();
  // Without a baseline, for example when a filter leaves BM_NlohmannParseKeyStrings out, the
  // counter is omitted rather than divided by zero.
  if (json_ns > 0) state.counters["x_json"] = per_iteration / json_ns;
}

void BM_NlohmannParseKeyStrings(benchmark::State& state) {
  // The array is serialised before the clock starts, so just the parsing is measured.
  const std::string array = Json(Keys()).dump();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    Json parsed = Json::parse(array, nullptr, false);
    benchmark::DoNotOptimize(parsed);
  }
  const auto total = std::chrono::steady_clock::now() - start;
  // The library may call this function several times while it looks for a suitable iteration
  // count. Each call overwrites the value, so the import benchmarks see the one from the last
  // call.
  g_json_ns = std::chrono::duration<double, std::nano>(total).count() / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * array.size()));
}
// Registered ahead of the import benchmarks because the library runs them in registration order by
// default, and they need g_json_ns to be set.
BENCHMARK(BM_NlohmannParseKeyStrings)->Unit(benchmark::kMillisecond);

void RunImport(benchmark::State& state, const std::string& body, size_t expected_keys) {
  // A separate clock runs beside the library's own, since the ratio to the baseline has to be
  // computed inside the benchmark. The body arrives ready-made, so building it is not part of this
  // time.
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    ImportResult result = ParseImportText(body);
    if (result.keys.size() != expected_keys) state.SkipWithError("unexpected number of keys");
    benchmark::DoNotOptimize(result);
  }
  ReportAgainstJson(state, std::chrono::steady_clock::now() - start);
  // Throughput counts the bytes of the body as passed in; for the base64 block that is the encoded
  // size, about a third more than the plain lines.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

// PlainBody() is evaluated as an argument, before RunImport starts its clock, so even the first
// call does not time the construction.
void BM_ImportPlainLines(benchmark::State& state) { RunImport(state, PlainBody(), kKeys); }
BENCHMARK(BM_ImportPlainLines)->Unit(benchmark::kMillisecond);

void BM_ImportBase64Block(benchmark::State& state) {
  // Static, so that repeated calls of this function by the library encode the body just once.
  static const std::string body = Base64Encode(PlainBody());
  RunImport(state, body, kKeys);
}
BENCHMARK(BM_ImportBase64Block)->Unit(benchmark::kMillisecond);

void BM_ImportJsonArray1000(benchmark::State& state) {
  static const std::string body = JsonArrayOfConfigs();
  // The expected count is one key per configuration, although each configuration holds three
  // outbounds.
  RunImport(state, body, kConfigs);
}
BENCHMARK(BM_ImportJsonArray1000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// velmora-cli import-to of 100,000 keys, downloaded as a subscription from a loopback server,
// against velmora-cli import of the same text from a file: both are whole command runs (start,
// read, parse; import-to also merges, measures the new nodes and saves the list twice). The
// keys point at 127.0.0.1 and the list measures by TCP, which refuses loopback hosts without
// traffic: the run pays the ping-all bookkeeping of 100,000 results, not network time.
void BM_ImportToVersusImport(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  test::TempDir temp;
  std::string body;
  // 120 bytes per line is a rough allowance, 12 MB for 100,000 keys, that spares repeated
  // reallocation. A longer text would still fit, as the string grows when needed.
  body.reserve(static_cast<size_t>(count) * 120);
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 3) {
      case 0:
        body += "vless://6f1c2a3b-4d5e-4f60-8a7b-" + std::string(12 - n.size(), '0') + n +
                "@127.0.0.1:443?encryption=none&security=tls&sni=n" + n + ".example.net&type=ws&path=%2Fws#DE%20" + n;
        break;
      case 1:
        body += "trojan://pass" + n + "@127.0.0.1:443?security=tls&type=tcp&sni=t" + n + ".example.net#NL%20" + n;
        break;
      default:
        body += "ss://" + Base64Encode("chacha20-ietf-poly1305:pw" + n) + "@127.0.0.1:8388#FI%20" + n;
        break;
    }
    body += "\n";
  }
  // The file and the server's answer carry the same bytes, so the two commands differ in what they
  // do and not in their input.
  test::WriteFileBytes(temp / "keys.txt", body);
  test::LoopbackHttpServer server;
  test::ScriptedResponse sub;
  sub.status = 200;
  sub.body = body;
  server.Route("/sub", sub);

  double import_total = 0, import_to_total = 0;
  int rounds = 0;
  for (auto _ : state) {
    // Each round gets its own directory, data0 and then data1, so the second import-to does not
    // merge into the list saved by the first.
    const std::filesystem::path data = temp / ("data" + std::to_string(rounds));
    std::filesystem::create_directories(data);
    // The ping method has to be on disk before the command starts, as the command is a separate
    // run that is given nothing but the data directory and the URL.
    test::WriteFileBytes(data / "servers.json", R"({"settings":{"ping_method":"tcp"}})");

    auto start = std::chrono::steady_clock::now();
    const test::CliResult imported = test::RunCli("import " + (temp / "keys.txt").string());
    const double import_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    start = std::chrono::steady_clock::now();
    const test::CliResult stored = test::RunCli("import-to --data-dir " + data.string() + " " + server.Url("/sub"));
    const double import_to_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Besides both exit codes, import-to must print the full count after this Russian phrase.
    // Rewording that message in the command line tool makes this benchmark report an error.
    if (imported.exit_code != 0 || stored.exit_code != 0 ||
        stored.out.find("Узлов загружено: " + std::to_string(count)) == std::string::npos) {
      state.SkipWithError(("the import did not take every key: " + stored.out + imported.err + stored.err).c_str());
      break;
    }
    // Manual time is given in seconds and covers import-to alone; the plain import shows up just
    // in the counters.
    state.SetIterationTime(import_to_ms / 1000.0);
    import_total += import_ms;
    import_to_total += import_to_ms;
    ++rounds;
  }
  if (rounds > 0) {
    state.counters["import_ms"] = import_total / rounds;
    state.counters["import_to_ms"] = import_to_total / rounds;
    // Both totals cover the same rounds, so their quotient equals that of the averages: 400 ms for
    // import and 1,000 ms for import-to give 2.5.
    state.counters["ratio"] = import_to_total / import_total;  // target: at most 3
  }
}
// The count is fixed at two because each iteration runs two whole commands on 100,000 keys.
// UseManualTime makes the library take the value from SetIterationTime.
BENCHMARK(BM_ImportToVersusImport)->Arg(100000)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora
