// Network benchmarks against loopback servers: the overhead MeasureUrlLatency adds to a server's
// own service time, and real-delay measurement of 30 nodes end to end through the v2ray stand-in
// core (total wall time beside 30 x one node's time / MaxParallel).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/local_ports.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "net/ping.h"
#include "platform/http_transport.h"
#include "support/core_fixtures.h"
#include "support/loopback_http.h"
#include "support/test_os.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// MeasureUrlLatency against a server that takes service_ms per answer: "overhead_ms" is the
// measured value minus that service time.
void BM_MeasureUrlLatencyOverhead(benchmark::State& state) {
  const int service_ms = static_cast<int>(state.range(0));
  test::LoopbackHttpServer server;
  test::ScriptedResponse r;
  r.status = 204;
  r.delay_ms = service_ms;
  server.Route("/generate_204", r);
  const std::string url = server.Url("/generate_204");
  double overhead = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    int ms = MeasureUrlLatency(url, "", 2000);
    if (ms < 0) {
      state.SkipWithError("measurement failed");
      break;
    }
    overhead += ms - service_ms;
    ++runs;
  }
  state.counters["overhead_ms"] = runs ? overhead / static_cast<double>(runs) : 0;
  // The same exchange without the whole-millisecond rounding: one kept-alive GET's time to the
  // headers minus the service time, averaged over 20 requests.
  auto connection = platform::OpenLatencyConnection(url, "", 2000);
  double fine = 0;
  int fine_runs = 0;
  for (int i = 0; connection && i < 20; ++i) {
    int status = 0;
    double elapsed = 0;
    if (!connection->TimedRequest(status, elapsed)) break;
    fine += elapsed - service_ms;
    ++fine_runs;
  }
  state.counters["request_overhead_ms"] = fine_runs ? fine / fine_runs : -1;
}
BENCHMARK(BM_MeasureUrlLatencyOverhead)->Arg(0)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(20);

// 30 vless nodes behind one loopback v2ray far end, measured by RealDelayPing as a ping-all run
// does (MaxParallel workers taking the next node).
void BM_RealDelayThirtyNodes(benchmark::State& state) {
  if (!test::HaveV2rayCore()) {
    state.SkipWithError("the v2ray stand-in core is missing");
    return;
  }
  test::TempDir temp;
  test::LoopbackHttpServer target;
  test::WriteFileBytes(temp / "endpoints.json", R"({"test_urls":[{"url":")" + target.Url("/generate_204") +
                                                     R"("},{"url":")" + target.Url("/generate_204") + R"("}]})");
  test::SetEnv(kEndpointsEnvVar, (temp / "endpoints.json").string());

  const int far_port = test::UnusedLoopbackPort();
  const std::string uuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
  nlohmann::json far = {
      {"log", {{"loglevel", "none"}}},
      {"inbounds", {{{"listen", "127.0.0.1"}, {"port", far_port}, {"protocol", "vless"},
                     {"settings", {{"clients", {{{"id", uuid}}}}, {"decryption", "none"}}}}}},
      {"outbounds", {{{"protocol", "freedom"}}}}};
  test::WriteFileBytes(temp / "far.json", far.dump());
  test::ToolProcess far_end;
  if (!far_end.Start({"/usr/bin/v2ray", "-config", (temp / "far.json").string()}) ||
      !test::WaitUntil([&] { return CanConnectLocal(far_port, 50); }, 5000)) {
    state.SkipWithError("the far end did not start");
    return;
  }
  std::filesystem::create_directories(temp / "probe");
  RealDelayPing ping(PingContext{test::MakeV2rayCore(temp / "app"), temp / "probe", 0});
  std::vector<PingTarget> targets;
  for (int i = 0; i < 30; ++i) {
    targets.push_back(PingTarget{"127.0.0.1", far_port, false,
                                 "vless://" + uuid + "@127.0.0.1:" + std::to_string(far_port) +
                                     "?security=none&type=tcp#N" + std::to_string(i)});
  }
  for (auto _ : state) {
    auto one_start = Clock::now();
    int one = ping.Measure(targets[0]);
    const double one_ms = MsSince(one_start);

    std::atomic<size_t> next{0};
    std::atomic<int> failed{0};
    auto start = Clock::now();
    std::vector<std::thread> workers;
    for (int w = 0; w < ping.MaxParallel(); ++w) {
      workers.emplace_back([&] {
        for (size_t i = next++; i < targets.size(); i = next++) {
          if (ping.Measure(targets[i]) < 0) ++failed;
        }
      });
    }
    for (std::thread& t : workers) t.join();
    const double total_ms = MsSince(start);
    const double ideal_ms = 30.0 * one_ms / ping.MaxParallel();
    state.counters["one_node_ms"] = one_ms;
    state.counters["one_node_latency_ms"] = one;
    state.counters["total_ms"] = total_ms;
    state.counters["ideal_ms"] = ideal_ms;
    state.counters["ratio"] = total_ms / ideal_ms;
    state.counters["failed"] = failed.load();
  }
  test::SetEnv(kEndpointsEnvVar, "");
}
BENCHMARK(BM_RealDelayThirtyNodes)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace velmora
